/*
 * Turns the messages logged for a failed call into advice on what to check. A fixed table pairs
 * printf-style formats with advice; MatchesFormat compares a logged message with a format, and
 * RowFor takes the first row that fits. HintFor drops the trailing messages that only report a
 * result, looks up the one before them, then steps back over causes logged just ahead of it.
 * ReasonOf applies the same test for result messages to pick the reason itself.
 */
#include "hints.h"

#include <array>

namespace vidid::cli {
namespace {

// A specific row must stand above a general one that also fits: "got 10 15" and "got 2 %x" come
// before "Waited for %s but got %s", which would otherwise take their messages. Keep the array
// size equal to the number of rows, since a spare row has an empty format, and that matches an
// empty message.
constexpr std::array<Hint, 11> kHints = {{
    {"VIDID> %s() line error (%s)",
     "bytes arrived damaged: check that --baud, --parity and --stop-bits match the programming "
     "port, then the cable's shield and ground",
     true},
    {"VIDID> ReceiveDupDLE() error reading duplicated DLE",
     "the data frame ended early: if it repeats, the words asked for run past the end of the DB "
     "(check the word number and --count); now and then, noise on the line",
     true},
    {"VIDID> %s() Send() error %s (r=%d)",
     "the port itself failed (an adapter unplugged or reset): check that it is still there "
     "('vidid ports', dmesg), then run again"},
    {"VIDID> ReadDBAddr() Receive() error #1 (r=%d)",
     "nothing answered: check the cable and the converter, that --port is the port wired to the "
     "controller, that the controller runs, and the line settings"},
    {"VIDID> ReadFromToAddr() Receive() error #5.1 (r=%d)",
     "the data frame came short: if it repeats, the words asked for may run past the end of the "
     "DB (check the word number and --count); now and then, noise, or raise --timeout"},
    {"VIDID> %s() Receive() error %s (r=%d)",
     "the controller answered, then fell silent: raise --timeout (100ms, say), then try an "
     "inter-frame gap (IFG = 5 in the channel's VIDIDnn.INT)"},
    {"VIDID> ReadDBAddr() wrong reply(0) #5 (r=%d)",
     "the controller has no such DB: check the DB number (the address's first three digits); "
     "'vidid scan' lists the DBs it has"},
    {"VIDID> ...Waited for DLE ACK but got 10 15 (r=%d)",
     "the controller refused (DLE NAK): it is busy, or a programming device holds its port; "
     "check that, then run again"},
    {"VIDID> ...Waited for DLE ACK but got 2 %x (r=%d)",
     "the driver's own STX came back: the line echoes (a converter or two-wire line with echo); "
     "switch the echo off"},
    {"VIDID> ...Waited for %s but got %s (r=%d)",
     "the answer held other bytes: check --baud, --parity and --stop-bits against the "
     "programming port, and the line for noise; --line-trace shows the bytes"},
    {"VIDID> %s() wrong reply%s",
     "the answer was not the one the step expects: check --baud, --parity and --stop-bits, and "
     "the line for echoes and noise; --line-trace shows the bytes"},
}};

constexpr std::string_view kUnknown =
    "the driver's message is explained in docs/messages.md; check the cable, the line settings "
    "and that the controller runs";
constexpr std::string_view kSilent = "check the cable, the line settings and that the controller runs";

std::size_t PlaceholderLength(std::string_view format) {
    for (const std::string_view placeholder : {"%lf", "%d", "%u", "%x", "%s"}) {
        if (format.starts_with(placeholder)) return placeholder.size();
    }
    return 0;
}

const Hint *RowFor(std::string_view message) {
    for (const Hint &hint : kHints) {
        if (MatchesFormat(hint.message, message)) return &hint;
    }
    return nullptr;
}


}  // namespace

std::span<const Hint> Hints() { return kHints; }

bool MatchesFormat(std::string_view format, std::string_view text) {
    if (format.empty()) return text.empty();
    if (const std::size_t length = PlaceholderLength(format); length > 0) {
        // The placeholder takes one character first, then one more each time the rest of the
        // format fails to fit, so the name in "%s() wrong reply%s" may have any length. Its kind
        // is not checked: %d takes letters too.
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

std::string ReasonOf(std::span<const std::string> messages) {
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (!IsResultMessage(*message)) return *message;
    }
    // When all are result messages, the last of them is returned; an empty list gives an empty
    // string.
    return messages.empty() ? std::string() : messages.back();
}

std::string_view HintFor(std::span<const std::string> messages) {
    std::size_t last = messages.size();
    while (last > 0 && IsResultMessage(messages[last - 1])) --last;
    // last is one past the message to look up, so 0 means that nothing, or nothing but result
    // messages, was logged.
    if (last == 0) return kSilent;
    const Hint *chosen = RowFor(messages[last - 1]);
    // The causes just before it, the earliest first: a damaged byte explains
    // the receive that then came up short.
    for (std::size_t i = last - 1; i > 0; --i) {
        // After a line error, a ReceiveDupDLE() error and Receive() error #5.1, chosen moves from
        // the #5.1 row back to the line error. The first message that is not a known cause ends
        // the walk. A cause also supplies the advice when the last message has no row.
        const Hint *before = RowFor(messages[i - 1]);
        if (before == nullptr || !before->cause) break;
        chosen = before;
    }
    return chosen != nullptr ? chosen->advice : kUnknown;
}

}  // namespace vidid::cli
