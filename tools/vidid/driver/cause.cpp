// SPDX-License-Identifier: MIT
#include "driver/cause.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "vidid/nuv.h"

namespace vidid::cli {
namespace {

constexpr std::array<MessageRow, 12> kRows = {{
    {"VIDID> %s() line error (%s)", Cause::kLineError,
     "bytes arrived damaged: check that --baud, --parity and --stop-bits match the programming "
     "port, then the cable's shield and ground",
     true},
    {"VIDID> ReceiveDupDLE() error reading duplicated DLE", Cause::kPartReply,
     "the data frame ended early: if it repeats, the words asked for run past the end of the DB "
     "(check the word number and --count); now and then, noise on the line",
     true},
    {"VIDID> %s() Send() error %s (r=%d)", Cause::kPortFailed,
     "the port itself failed (an adapter unplugged or reset): check that it is still there "
     "('vidid ports', dmesg), then run again"},
    {"VIDID> ReadDBAddr() Receive() error #1 (r=%d)", Cause::kNoAnswer,
     "nothing answered: check the cable and the converter, that --port is the port wired to the "
     "controller's programming port, and that the controller has power and runs; then --baud, "
     "--parity and --stop-bits: a controller that gets a request at a speed or framing it does "
     "not use stays silent"},
    // The same message when bytes came: too few, or not the ones expected.
    {"VIDID> ReadDBAddr() Receive() error #1 (r=%d)", Cause::kPartReply,
     "the first reply came short or garbled: check --baud, --parity and --stop-bits against the "
     "programming port first (at another speed a reply arrives as bytes of another length), then "
     "that no other program reads the port; --line-trace shows the bytes"},
    {"VIDID> ReadFromToAddr() Receive() error #5.1 (r=%d)", Cause::kPartReply,
     "the data frame came short: if it repeats, the words asked for may run past the end of the "
     "DB (check the word number and --count); now and then, noise, or raise --timeout"},
    {"VIDID> %s() Receive() error %s (r=%d)", Cause::kPartReply,
     "the controller answered, then fell silent: raise --timeout (100ms, say), then try an "
     "inter-frame gap (IFG = 5 in the channel's VIDIDnn.INT)"},
    {"VIDID> ReadDBAddr() wrong reply(0) #5 (r=%d)", Cause::kNoSuchDb,
     "the controller has no such DB: check the DB number (the address's first three digits); "
     "'vidid scan' lists the DBs it has"},
    {"VIDID> ...Waited for DLE ACK but got 10 15 (r=%d)", Cause::kWrongReply,
     "the controller refused (DLE NAK): it is busy, or a programming device holds its port; "
     "check that, then run again"},
    {"VIDID> ...Waited for DLE ACK but got 2 %x (r=%d)", Cause::kWrongReply,
     "the driver's own STX came back: the line echoes (a converter or two-wire line with echo); "
     "switch the echo off, or where nothing echoes, check --baud, --parity and --stop-bits (at "
     "another speed a reply can begin with any byte)"},
    {"VIDID> ...Waited for %s but got %s (r=%d)", Cause::kWrongReply,
     "the answer held other bytes: check --baud, --parity and --stop-bits against the "
     "programming port first, then that no other program reads the port, and the line for "
     "noise; --line-trace shows the bytes"},
    {"VIDID> %s() wrong reply%s", Cause::kWrongReply,
     "the answer was not the one the step expects: check --baud, --parity and --stop-bits "
     "first, then that no other program reads the port, and the line for echoes and noise; "
     "--line-trace shows the bytes"},
}};

constexpr std::string_view kUnknownAdvice =
    "the driver's message is explained in docs/messages.md; check the cable, the line settings "
    "and that the controller runs";
constexpr std::string_view kSilentAdvice =
    "check the cable, the line settings and that the controller runs";

// Refusals (result 1) by what the driver said; any other is a closed port.
struct Refusal {
    std::string_view part;
    Cause cause;
};
constexpr Refusal kRefusals[] = {
    {"VIDID> Parse() ", Cause::kAddressRefused},
    {"VIDID> SingleParse() ", Cause::kAddressRefused},
    {"VIDID> BlockParse() ", Cause::kAddressRefused},
    {" out of range (", Cause::kAddressRefused},
    {"VIDID> OpenCom() exited with error", Cause::kPortFailed},
    {"VIDID> ColdStart() unable to open", Cause::kPortFailed},
};

// The replies of a DB address query before its data frame, each as the step
// expects it: DLE ACK, STX, SYN DLE ETX, DLE ACK STX.
constexpr std::array<std::uint8_t, 9> kDbQueryOpening = {0x10, 0x06, 0x02, 0x16, 0x10,
                                                         0x03, 0x10, 0x06, 0x02};
constexpr std::size_t kDbFrameField = 13;
constexpr std::uint8_t kDle = 0x10;

// True when the bytes are a DB address dialogue that reached a whole data
// frame of the right form which lacks the 0x41 that marks a DB the controller
// has: the controller's own word that there is no such DB.
bool MissingDbFrame(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kDbQueryOpening.size() ||
        !std::equal(kDbQueryOpening.begin(), kDbQueryOpening.end(), bytes.begin())) {
        return false;
    }
    std::vector<std::uint8_t> field;
    std::size_t at = kDbQueryOpening.size();
    while (field.size() < kDbFrameField && at < bytes.size()) {
        if (bytes[at] == kDle && (at + 1 >= bytes.size() || bytes[at + 1] != kDle)) return false;
        field.push_back(bytes[at]);
        at += bytes[at] == kDle ? 2 : 1;
    }
    const bool trailer = at + 1 < bytes.size() && bytes[at] == kDle && bytes[at + 1] == 0x03;
    return field.size() == kDbFrameField && trailer && field[0] == 0x00 && field[3] == 0x70 &&
           field[4] == 0x70 && field[5] != 0x41;
}

// The cause a row names, unless the bytes say otherwise: a reply that began
// to arrive is no silence, and a frame that is not a whole "no such DB"
// answer is a garbled one.
bool BytesAgree(Cause cause, const std::optional<std::span<const std::uint8_t>> &received) {
    if (!received) return true;
    if (cause == Cause::kNoAnswer) return received->empty();
    if (cause == Cause::kNoSuchDb) return MissingDbFrame(*received);
    return true;
}

const MessageRow *RowFor(std::string_view message,
                         const std::optional<std::span<const std::uint8_t>> &received) {
    for (const MessageRow &row : kRows) {
        if (MatchesFormat(row.message, message) && BytesAgree(row.cause, received)) return &row;
    }
    return nullptr;
}

std::size_t PlaceholderLength(std::string_view format) {
    for (const std::string_view placeholder : {"%lf", "%d", "%u", "%x", "%s"}) {
        if (format.starts_with(placeholder)) return placeholder.size();
    }
    return 0;
}

Cause RefusalCause(std::span<const std::string> messages) {
    for (const std::string &message : messages) {
        for (const Refusal &refusal : kRefusals) {
            if (message.find(refusal.part) != std::string::npos) return refusal.cause;
        }
    }
    return Cause::kPortClosed;
}

// A failure (result 2): the message that ends the last attempt decides, or a
// cause logged just before it (the earliest of them), which made it fail.
Diagnosis DiagnoseFailure(const Evidence &evidence, std::string reason) {
    const std::span<const std::string> messages = evidence.messages;
    std::size_t last = messages.size();
    while (last > 0 && IsResultMessage(messages[last - 1])) --last;
    if (last == 0) return {Cause::kUnknown, std::move(reason), kSilentAdvice};
    const MessageRow *chosen = RowFor(messages[last - 1], evidence.received);
    for (std::size_t i = last - 1; i > 0; --i) {
        const MessageRow *before = RowFor(messages[i - 1], evidence.received);
        if (before == nullptr || !before->causeOfNext) break;
        chosen = before;
    }
    if (chosen == nullptr) return {Cause::kUnknown, std::move(reason), kUnknownAdvice};
    return {chosen->cause, std::move(reason), chosen->advice};
}

static_assert(kRows[0].cause == Cause::kLineError, "the first row is the port's line error");

std::uint32_t LineErrorsOf(std::span<const std::string> messages) {
    return static_cast<std::uint32_t>(
        std::count_if(messages.begin(), messages.end(), [](const std::string &message) {
            return MatchesFormat(kRows[0].message, message);
        }));
}

}  // namespace

std::string_view CauseName(Cause cause) {
    switch (cause) {
    case Cause::kDone: return "done";
    case Cause::kNoAnswer: return "nothing answered";
    case Cause::kPartReply: return "part of a reply";
    case Cause::kWrongReply: return "a wrong reply";
    case Cause::kLineError: return "a line error";
    case Cause::kNoSuchDb: return "no such DB";
    case Cause::kAddressRefused: return "an address the driver refused";
    case Cause::kPortFailed: return "the port failed";
    case Cause::kPortClosed: return "the port is closed";
    case Cause::kUnknown: break;
    }
    return "a failure no message explains";
}

bool LineFailure(Cause cause) {
    return cause != Cause::kDone && cause != Cause::kNoSuchDb && cause != Cause::kAddressRefused;
}

std::span<const MessageRow> MessageRows() { return kRows; }

Diagnosis Diagnose(const Evidence &evidence) {
    Diagnosis diagnosis;
    if (evidence.result == NUV_FAILED) {
        diagnosis = DiagnoseFailure(evidence, ReasonOf(evidence.messages));
    } else if (evidence.result != NUV_DONE) {
        diagnosis = {RefusalCause(evidence.messages), ReasonOf(evidence.messages), kUnknownAdvice};
    }
    diagnosis.retries = RetriesOf(evidence.messages);
    diagnosis.lineErrors = LineErrorsOf(evidence.messages);
    return diagnosis;
}

bool MatchesFormat(std::string_view format, std::string_view text) {
    if (format.empty()) return text.empty();
    if (const std::size_t length = PlaceholderLength(format); length > 0) {
        for (std::size_t taken = 1; taken <= text.size(); ++taken) {
            if (MatchesFormat(format.substr(length), text.substr(taken))) return true;
        }
        return false;
    }
    return !text.empty() && text.front() == format.front() &&
           MatchesFormat(format.substr(1), text.substr(1));
}

bool IsResultMessage(std::string_view text) {
    return text.find("ret val is") != std::string_view::npos ||
           text.starts_with("VIDID> DoRead(), # of retries") ||
           text.find("warning") != std::string_view::npos;
}

bool IsInitFileMessage(std::string_view text) {
    // The driver names the routine both ways.
    return text.starts_with("VIDID> ReadInitFile() ") || text.starts_with("VIDID> ReadIntFile() ");
}

std::string ReasonOf(std::span<const std::string> messages) {
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (!IsResultMessage(*message)) return *message;
    }
    return messages.empty() ? std::string() : messages.back();
}

std::optional<std::uint32_t> InterFrameGapOf(std::span<const std::string> messages) {
    std::optional<std::uint32_t> gap;
    for (const std::string &message : messages) {
        unsigned given = 0;
        unsigned used = 0;
        if (std::sscanf(message.c_str(), "VIDID> ReadInitFile() Inter Frame Gap %u too large, using %u",
                        &given, &used) == 2) {
            gap = used;
        } else if (std::sscanf(message.c_str(), "VIDID> ReadInitFile() Inter Frame Gap = %u",
                               &given) == 1) {
            gap = given;
        }
    }
    return gap;
}

std::uint32_t RetriesOf(std::span<const std::string> messages) {
    std::uint32_t retries = 0;
    for (const std::string &message : messages) {
        unsigned count = 0;
        if (std::sscanf(message.c_str(), "VIDID> DoRead(), # of retries : %u", &count) == 1) {
            retries += count;
        }
    }
    return retries;
}

}  // namespace vidid::cli
