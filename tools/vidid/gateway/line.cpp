#include "gateway/line.h"

#include <algorithm>
#include <cstdio>

namespace vidid::cli::serve {
namespace {

constexpr Clock::time_point kNotHeld = Clock::time_point::min();

std::string Seconds(Milliseconds pause) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(pause.count()) / 1000.0);
    return text;
}

}  // namespace

Copy::Copy() : values_(kRegisters, 0), readAt_(kRegisters, kNotHeld) {}

bool Copy::Fresh(std::uint32_t address, std::uint32_t count, Clock::time_point now,
                 Milliseconds maxAge) const {
    if (maxAge.count() <= 0) return false;
    const Clock::time_point oldest = now - maxAge;
    for (std::uint32_t i = address; i < address + count; ++i) {
        if (readAt_[i] <= oldest) return false;  // kNotHeld is below every time
    }
    return true;
}

void Copy::Store(std::uint32_t address, std::span<const std::uint16_t> values,
                 Clock::time_point at) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        values_[address + i] = values[i];
        readAt_[address + i] = at;
    }
}

void Copy::SetBit(std::uint32_t address, std::uint32_t bit, bool set) {
    if (readAt_[address] == kNotHeld) return;
    const auto mask = static_cast<std::uint16_t>(1U << bit);
    values_[address] = static_cast<std::uint16_t>(set ? values_[address] | mask
                                                      : values_[address] & ~mask);
}

void Copy::Forget(std::uint32_t address) { readAt_[address] = kNotHeld; }

void Copy::Clear() { std::fill(readAt_.begin(), readAt_.end(), kNotHeld); }

void Line::Start(const ChannelSettings &settings) {
    port_ = settings.port;
    if (host_.ColdStart(settings) == NUV_DONE) {
        say_("port " + port_ + " open");
        return;
    }
    state_ = State::kLost;
    const Milliseconds pause = NextPause();
    say_("cannot open port " + port_ + " (" + host_.Reason() + "); answering 0A, next try in " +
         Seconds(pause));
}

std::optional<Clock::time_point> Line::NextReopen() const {
    if (state_ != State::kLost) return std::nullopt;
    return reopenAt_;
}

Milliseconds Line::NextPause() {
    const Milliseconds pause = pause_;
    reopenAt_ = Clock::now() + pause;
    pause_ = std::min(pause_ * 2, kLongestPause);
    return pause;
}

void Line::Reopen() {
    if (state_ != State::kLost) return;
    if (host_.ReOpenCom() == NUV_DONE) {
        state_ = State::kTrial;
        say_("port " + port_ + " reopened; the next request tries the controller");
        return;
    }
    const Milliseconds pause = NextPause();
    say_("cannot reopen port " + port_ + " (" + host_.Reason() + "); next try in " + Seconds(pause));
}

bool Line::Close() { return !host_.PortOpen() || host_.CloseCom() == NUV_DONE; }

void Line::Lose(const std::string &why) {
    if (host_.PortOpen() && host_.CloseCom() != NUV_DONE) {
        say_("port " + port_ + " could not be closed (" + host_.Reason() + ")");
    }
    // What the copy holds can no longer be vouched for.
    copy_.Clear();
    const bool wasTrial = state_ == State::kTrial;
    state_ = State::kLost;
    failuresInRow_ = 0;
    const Milliseconds pause = NextPause();
    say_(std::string(wasTrial ? "line still lost" : "line lost") + " (" + why +
         "); port closed, answering 0A, reopening in " + Seconds(pause));
}

Exception Line::Finished(std::int32_t result) {
    ++counts_.lineOperations;
    const Diagnosis diagnosis = host_.Diagnose(result);
    const Exception exception = ExceptionFor(diagnosis.cause);
    if (result != NUV_DONE) ++counts_.failedOperations;
    if (!LineFailure(diagnosis.cause)) {
        failuresInRow_ = 0;
        if (state_ == State::kTrial) {
            state_ = State::kUp;
            pause_ = kFirstPause;
            say_("line back: the controller answers on port " + port_);
        }
        return exception;
    }
    ++failuresInRow_;
    if (state_ == State::kTrial || failuresInRow_ >= kFailuresToLose) {
        Lose(std::to_string(failuresInRow_) + " failed operation" +
             (failuresInRow_ == 1 ? "" : "s") + " in a row, the last: " + diagnosis.reason);
    }
    return exception;
}

Outcome Line::Answer(Exception exception) {
    if (exception != kNoException) ++counts_.exceptions;
    return {exception, {}};
}

Outcome Line::Run(const Request &request) {
    ++counts_.requests;
    switch (request.function) {
    case kReadHolding:
    case kReadInput: return Read(request);
    case kWriteSingle:
    case kWriteMultiple: return WriteWords(request);
    case kMaskWrite: return MaskWrite(request);
    }
    return Answer(kIllegalFunction);
}

Outcome Line::Read(const Request &request) {
    Outcome outcome;
    outcome.values.resize(request.count);
    const auto fill = [&](std::uint32_t address, std::uint32_t offset, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) outcome.values[offset + i] = copy_.Value(address + i);
    };
    if (copy_.Fresh(request.address, request.count, Clock::now(), policy_.maxAge)) {
        ++counts_.cacheHits;
        fill(request.address, 0, request.count);
        return outcome;
    }
    if (state_ == State::kLost) return Answer(kPathUnavailable);
    for (const DbSpan &span : SpansByDb(request.address, request.count)) {
        const std::uint32_t address = request.address + span.offset;
        if (!copy_.Fresh(address, span.count, Clock::now(), policy_.maxAge)) {
            Address driverAddress;
            if (host_.ParseBlock(AddressText(address), static_cast<std::int32_t>(span.count),
                                 driverAddress) != NUV_DONE) {
                return Answer(kIllegalAddress);
            }
            // The values are as old as the read's start.
            const Clock::time_point started = Clock::now();
            std::vector<std::uint16_t> words;
            const Exception exception = Finished(
                host_.BlockRead(driverAddress, static_cast<std::int32_t>(span.count), words));
            if (exception != kNoException) return Answer(exception);
            copy_.Store(address, words, started);
        }
        fill(address, span.offset, span.count);
    }
    return outcome;
}

bool Line::Writable(const Request &request) const {
    if (policy_.readOnly) return false;
    if (!policy_.writeDbs) return true;
    for (const DbSpan &span : SpansByDb(request.address, request.count)) {
        if (!policy_.writeDbs->test(span.db)) return false;
    }
    return true;
}

Outcome Line::WriteWords(const Request &request) {
    if (!Writable(request)) return Answer(kIllegalFunction);
    if (state_ == State::kLost) return Answer(kPathUnavailable);
    // One SingleWrite a register, in order; the first failure ends the request
    // and what was written stays written.
    for (std::uint32_t i = 0; i < request.values.size(); ++i) {
        const std::uint32_t address = request.address + i;
        Address driverAddress;
        if (host_.ParseSingle(AddressText(address), std::nullopt, driverAddress) != NUV_DONE) {
            return Answer(kIllegalAddress);
        }
        const std::uint16_t value = request.values[i];
        const Exception exception = Finished(host_.SingleWrite(driverAddress, value));
        if (exception != kNoException) {
            copy_.Forget(address);  // it may or may not hold the new value now
            return Answer(exception);
        }
        copy_.Store(address, {&value, 1}, Clock::now());
    }
    return {};
}

Outcome Line::MaskWrite(const Request &request) {
    if (!Writable(request)) return Answer(kIllegalFunction);
    if (state_ == State::kLost) return Answer(kPathUnavailable);
    for (const BitWrite &bit : MaskBits(request.andMask, request.orMask)) {
        Address driverAddress;
        if (host_.ParseSingle(AddressText(request.address, bit.bit), std::nullopt,
                              driverAddress) != NUV_DONE) {
            return Answer(kIllegalAddress);
        }
        const Exception exception = Finished(host_.SingleWrite(driverAddress, bit.set ? 1 : 0));
        if (exception != kNoException) {
            copy_.Forget(request.address);
            return Answer(exception);
        }
        copy_.SetBit(request.address, bit.bit, bit.set);
    }
    return {};
}

}  // namespace vidid::cli::serve
