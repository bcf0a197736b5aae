// What to check after a failed read or write, chosen by the driver's last
// message. docs/messages.md holds the same table (a test keeps the two in
// step): there each message has its meaning and its causes at length.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vidid::cli {

struct Hint {
    std::string_view message;  // the driver's format; a placeholder may be filled in
    std::string_view advice;
    // Logged just before the message that ends an attempt, and its cause.
    bool cause = false;
};

// In order: the first row whose message matches is the one taken.
std::span<const Hint> Hints();

// True when text is what the printf-style format writes: %d, %u, %x, %s and
// %lf each stand for one character or more.
bool MatchesFormat(std::string_view format, std::string_view text);

// A message that only reports a result or a count ("ret val is", "# of
// retries", a warning), which says nothing of why an operation failed.
bool IsResultMessage(std::string_view text);

// The driver's message that says why the call failed: the last that is not a
// result, or "" when there is none.
std::string ReasonOf(std::span<const std::string> messages);

// The advice for a call that failed with these messages (in the order the
// driver logged them): for the last message that is not a result, or for a
// cause logged just before it (a line error, a duplicated-DLE error), which
// made that receive fail.
std::string_view HintFor(std::span<const std::string> messages);

}  // namespace vidid::cli
