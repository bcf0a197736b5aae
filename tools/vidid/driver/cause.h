// SPDX-License-Identifier: MIT
// Why a call of the driver failed, read once for every tool that needs to
// know: the hint after a failed read, scan's verdict on a DB, the gateway's
// exception and whether its line is lost. The driver says why only in its
// messages, so this is the one place that reads them; where the line trace
// was on, the bytes that arrived settle what the messages cannot.
//
// What the messages can and cannot tell apart:
// - `Send() error`: the port failed (a write to it did not go through).
// - `line error`: the port reported parity, framing or overrun; logged just
//   before the receive that it made fail, it is that receive's cause.
// - `ReadDBAddr() Receive() error #1`: the first reply of the dialogue did not
//   come whole. The message is the same for silence and for one byte that came
//   and then nothing: only the bytes tell the two apart.
// - Any other `Receive() error`, and `ReceiveDupDLE() error reading duplicated
//   DLE`: the controller had answered earlier steps, then a reply came short
//   (a data frame shorter than asked shows this way: words past a DB's end).
// - `ReadDBAddr() wrong reply(%x) #5`: the %x is byte 0 of the DB address
//   frame, not the byte that differed. With 0 it is what a controller sends
//   for a DB it lacks (the frame whole, its 0x41 missing), but also a frame
//   garbled anywhere after byte 0 or one for another DB; the bytes, when the
//   trace has them, tell which. With another byte the frame was garbled.
// - Every other `wrong reply` and `Waited for`: an answer with other bytes.
// - Result 1: refused before anything went on the line; `out of range` is a
//   bit number or word count the driver will not take, a parser's refusal an
//   address; any other refusal of a read or write is a port that is not open.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vidid::cli {

enum class Cause : std::uint8_t {
    kDone,
    kNoAnswer,        // nothing came back at all
    kPartReply,       // the controller answered, then a reply came short
    kWrongReply,      // an answer with other bytes than the step expects
    kLineError,       // bytes arrived damaged (parity, framing, overrun)
    kNoSuchDb,        // the controller answered that it has no such DB
    kAddressRefused,  // the driver refused the address, bit number or word count
    kPortFailed,      // the port itself failed, or could not be opened
    kPortClosed,      // no open port: the read or write was refused
    kUnknown,         // a failure no message explains
};

// "nothing answered", "no such DB", ...: for logs and records.
std::string_view CauseName(Cause cause);

// The line gives no proper answer: counts towards a lost line. A missing DB
// or a refused address is an answer, and the line works.
bool LineFailure(Cause cause);

// What the driver said during one call, and what the line brought.
struct Evidence {
    std::int32_t result = 0;
    std::span<const std::string> messages;  // in the order the driver logged them
    // The bytes the controller's side delivered in the last dialogue of the
    // call (from its opening STX on), when the trace was on.
    std::optional<std::span<const std::uint8_t>> received;
};

// One row of the table: a message of the driver (a placeholder stands for any
// text), what it means, and what to check first. docs/messages.md holds the
// same rows under "What vidid suggests"; a test keeps the two in step.
struct MessageRow {
    std::string_view message;
    Cause cause;
    std::string_view advice;
    // Logged just before the message that ends an attempt: its cause.
    bool causeOfNext = false;
};
// In order: the first row whose message matches, and whose cause the bytes do
// not contradict, is the one taken.
std::span<const MessageRow> MessageRows();

struct Diagnosis {
    Cause cause = Cause::kDone;
    std::string reason;      // the driver's message that says why ("" when none)
    std::string_view advice; // what to check first (empty when done)
    // Told whatever the result: further attempts a read needed, and
    // receives the port reported damaged bytes in (a read that succeeded on
    // a later attempt may have had some).
    std::uint32_t retries = 0;
    std::uint32_t lineErrors = 0;
};
Diagnosis Diagnose(const Evidence &evidence);

// True when text is what the printf-style format writes: %d, %u, %x, %s and
// %lf each stand for one character or more.
bool MatchesFormat(std::string_view format, std::string_view text);

// A message that only reports a result or a count ("ret val is", "# of
// retries", a warning), which says nothing of why an operation failed.
bool IsResultMessage(std::string_view text);

// A message about the channel's initialisation file: the gap it set, a line
// it could not take, a file read only in part.
bool IsInitFileMessage(std::string_view text);

// The driver's message that says why the call failed: the last that is not a
// result, or "" when there is none.
std::string ReasonOf(std::span<const std::string> messages);

// The inter-frame gap the channel's initialisation file set, in ms, from
// ColdStart's messages; none when no file set one (the driver then has none).
std::optional<std::uint32_t> InterFrameGapOf(std::span<const std::string> messages);

// Further attempts a read needed, from the driver's retry message.
std::uint32_t RetriesOf(std::span<const std::string> messages);

}  // namespace vidid::cli
