// SPDX-License-Identifier: MIT
#include "gateway/line.h"

#include <algorithm>
#include <cstdio>

namespace vidid::cli::gateway {
namespace {

constexpr Clock::time_point kNotHeld = Clock::time_point::min();

std::string Seconds(Milliseconds pause) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(pause.count()) / 1000.0);
    return text;
}

// The driver's address text of a word ("005003"), or of one of its bits ("00500304").
std::string AddressText(std::uint32_t word, std::optional<std::uint32_t> bit = std::nullopt) {
    char text[16];
    if (bit) {
        std::snprintf(text, sizeof text, "%03u%03u%02u", word / kWordsPerDb, word % kWordsPerDb,
                      *bit);
    } else {
        std::snprintf(text, sizeof text, "%03u%03u", word / kWordsPerDb, word % kWordsPerDb);
    }
    return text;
}

}  // namespace

std::vector<DbSpan> SpansByDb(std::uint32_t word, std::uint32_t count) {
    std::vector<DbSpan> spans;
    for (std::uint32_t offset = 0; offset < count;) {
        const std::uint32_t at = word + offset;
        const std::uint32_t take = std::min(count - offset, kWordsPerDb - at % kWordsPerDb);
        spans.push_back({at / kWordsPerDb, take, offset});
        offset += take;
    }
    return spans;
}

Copy::Copy() : values_(kWords, 0), readAt_(kWords, kNotHeld) {}

bool Copy::Fresh(std::uint32_t word, std::uint32_t count, Clock::time_point now,
                 Milliseconds maxAge) const {
    if (maxAge.count() <= 0) return false;
    const Clock::time_point oldest = now - maxAge;
    for (std::uint32_t i = word; i < word + count; ++i) {
        if (readAt_[i] <= oldest) return false;  // kNotHeld is below every time
    }
    return true;
}

void Copy::Store(std::uint32_t word, std::span<const std::uint16_t> values, Clock::time_point at) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        values_[word + i] = values[i];
        readAt_[word + i] = at;
    }
}

void Copy::Forget(std::uint32_t word) { readAt_[word] = kNotHeld; }

void Copy::Clear() { std::fill(readAt_.begin(), readAt_.end(), kNotHeld); }

Diagnosis Line::Call(DriverCall::Kind kind, const std::function<std::int32_t()> &call,
                     std::int32_t &result) {
    const Clock::time_point began = observer_ != nullptr ? clock_() : Clock::time_point{};
    result = call();
    Diagnosis diagnosis = channel_.Diagnose(result);
    if (observer_ != nullptr) {
        observer_->Called({kind, result, diagnosis.cause, diagnosis.retries, diagnosis.lineErrors,
                           clock_() - began});
    }
    return diagnosis;
}

void Line::Enter(State state) {
    if (state == state_) return;
    state_ = state;
    if (observer_ != nullptr) observer_->StateChanged(state);
}

void Line::Start(const ChannelSettings &settings, Clock::time_point now) {
    port_ = settings.port;
    std::int32_t result = 0;
    Call(DriverCall::Kind::kOpen, [&] { return channel_.ColdStart(settings); }, result);
    if (result == NUV_DONE) {
        say_("port " + port_ + " open");
        return;
    }
    Enter(State::kLost);
    const Milliseconds pause = NextPause(now);
    say_("cannot open port " + port_ + " (" + channel_.Reason() + "); answering 0A, next try in " +
         Seconds(pause));
}

std::optional<Clock::time_point> Line::NextReopen() const {
    if (state_ != State::kLost) return std::nullopt;
    return reopenAt_;
}

Milliseconds Line::NextPause(Clock::time_point now) {
    const Milliseconds pause = pause_;
    reopenAt_ = now + pause;
    pause_ = std::min(pause_ * 2, kLongestPause);
    return pause;
}

void Line::Reopen(Clock::time_point now) {
    if (state_ != State::kLost) return;
    std::int32_t result = 0;
    Call(DriverCall::Kind::kReopen, [&] { return channel_.ReOpenCom(); }, result);
    if (result == NUV_DONE) {
        Enter(State::kTrial);
        say_("port " + port_ + " reopened; the next request tries the controller");
        return;
    }
    const Milliseconds pause = NextPause(now);
    say_("cannot reopen port " + port_ + " (" + channel_.Reason() + "); next try in " +
         Seconds(pause));
}

bool Line::Close() {
    if (!channel_.PortOpen()) return true;
    std::int32_t result = 0;
    Call(DriverCall::Kind::kClose, [&] { return channel_.CloseCom(); }, result);
    return result == NUV_DONE;
}

void Line::Lose(const std::string &why, Clock::time_point now) {
    if (!Close()) say_("port " + port_ + " could not be closed (" + channel_.Reason() + ")");
    // What the copy holds can no longer be vouched for.
    copy_.Clear();
    const bool wasTrial = state_ == State::kTrial;
    Enter(State::kLost);
    failuresInRow_ = 0;
    const Milliseconds pause = NextPause(now);
    say_(std::string(wasTrial ? "line still lost" : "line lost") + " (" + why +
         "); port closed, answering 0A, reopening in " + Seconds(pause));
}

Diagnosis Line::OnLine(DriverCall::Kind kind, const std::function<std::int32_t()> &call,
                       Clock::time_point now) {
    std::int32_t result = 0;
    const Diagnosis diagnosis = Call(kind, call, result);
    ++counts_.lineOperations;
    if (result != NUV_DONE) ++counts_.failedOperations;
    if (!LineFailure(diagnosis.cause)) {
        failuresInRow_ = 0;
        if (state_ == State::kTrial) {
            Enter(State::kUp);
            pause_ = kFirstPause;
            say_("line back: the controller answers on port " + port_);
        }
        return diagnosis;
    }
    ++failuresInRow_;
    if (state_ == State::kTrial || failuresInRow_ >= kFailuresToLose) {
        Lose(std::to_string(failuresInRow_) + " failed operation" +
                 (failuresInRow_ == 1 ? "" : "s") + " in a row, the last: " + diagnosis.reason,
             now);
    }
    return diagnosis;
}

LineOutcome Line::Failure(Cause cause, std::string reason) {
    return {cause, false, {}, std::move(reason)};
}

LineOutcome Line::Run(const LineRequest &request, Clock::time_point now) {
    ++counts_.requests;
    LineOutcome outcome = Failure(Cause::kUnknown);
    switch (request.kind) {
    case LineRequest::Kind::kReadWords:
        outcome = Read(request, now, request.fromLine ? Milliseconds(0) : policy_.maxAge);
        break;
    case LineRequest::Kind::kWriteWords: outcome = WriteWords(request, now); break;
    case LineRequest::Kind::kWriteBits: outcome = WriteBits(request, now); break;
    }
    if (!outcome.Done()) ++counts_.failedRequests;
    return outcome;
}

LineOutcome Line::Refresh(std::uint32_t word, std::uint32_t count, Clock::time_point now) {
    LineRequest request;
    request.word = word;
    request.count = count;
    return Read(request, now, Milliseconds(0));
}

LineOutcome Line::Read(const LineRequest &request, Clock::time_point now, Milliseconds maxAge) {
    LineOutcome outcome;
    outcome.values.resize(request.count);
    const auto fill = [&](std::uint32_t word, std::uint32_t offset, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) outcome.values[offset + i] = copy_.Value(word + i);
    };
    if (copy_.Fresh(request.word, request.count, now, maxAge)) {
        ++counts_.cacheHits;
        fill(request.word, 0, request.count);
        return outcome;
    }
    if (state_ == State::kLost) return Failure(Cause::kPortClosed);
    for (const DbSpan &span : SpansByDb(request.word, request.count)) {
        const std::uint32_t word = request.word + span.offset;
        if (!copy_.Fresh(word, span.count, now, maxAge)) {
            Address address;
            if (channel_.ParseBlock(AddressText(word), static_cast<std::int32_t>(span.count),
                                    address) != NUV_DONE) {
                return Failure(Cause::kAddressRefused);
            }
            std::vector<std::uint16_t> words;
            // The values are as old as the read's start.
            const Diagnosis done = OnLine(
                DriverCall::Kind::kRead,
                [&] {
                    return channel_.BlockRead(address, static_cast<std::int32_t>(span.count), words);
                },
                now);
            if (done.cause != Cause::kDone) return Failure(done.cause, done.reason);
            copy_.Store(word, words, now);
        }
        fill(word, span.offset, span.count);
    }
    return outcome;
}

bool Line::Writable(const LineRequest &request) const {
    if (policy_.readOnly) return false;
    if (!policy_.writeDbs) return true;
    for (const DbSpan &span : SpansByDb(request.word, request.count)) {
        if (!policy_.writeDbs->test(span.db)) return false;
    }
    return true;
}

LineOutcome Line::WriteWords(const LineRequest &request, Clock::time_point now) {
    if (!Writable(request)) return {Cause::kDone, true, {}, {}};
    if (state_ == State::kLost) return Failure(Cause::kPortClosed);
    // One SingleWrite a word, in order; the first failure ends the request
    // and what was written stays written.
    for (std::uint32_t i = 0; i < request.values.size(); ++i) {
        const std::uint32_t word = request.word + i;
        Address address;
        if (channel_.ParseSingle(AddressText(word), std::nullopt, address) != NUV_DONE) {
            return Failure(Cause::kAddressRefused);
        }
        const std::uint16_t value = request.values[i];
        const Diagnosis done = OnLine(
            DriverCall::Kind::kWrite, [&] { return channel_.SingleWrite(address, value); }, now);
        if (done.cause != Cause::kDone) {
            copy_.Forget(word);  // it may or may not hold the new value now
            return Failure(done.cause, done.reason);
        }
        copy_.Store(word, {&value, 1}, now);
    }
    return {};
}

LineOutcome Line::WriteBits(const LineRequest &request, Clock::time_point now) {
    if (!Writable(request)) return {Cause::kDone, true, {}, {}};
    if (state_ == State::kLost) return Failure(Cause::kPortClosed);
    // The driver's bit write reads the word and writes it back whole, and
    // tells nothing of the other bits it wrote: the copy's word is no longer
    // the controller's, so the next read goes to the line.
    copy_.Forget(request.word);
    for (const BitChange &bit : request.bits) {
        Address address;
        if (channel_.ParseSingle(AddressText(request.word, bit.bit), std::nullopt, address) !=
            NUV_DONE) {
            return Failure(Cause::kAddressRefused);
        }
        const Diagnosis done = OnLine(
            DriverCall::Kind::kWrite,
            [&] { return channel_.SingleWrite(address, bit.set ? 1 : 0); }, now);
        if (done.cause != Cause::kDone) return Failure(done.cause, done.reason);
    }
    return {};
}

}  // namespace vidid::cli::gateway
