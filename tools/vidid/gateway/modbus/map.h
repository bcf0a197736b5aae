// SPDX-License-Identifier: MIT
// The Modbus side of the gateway, without sockets: the register map (holding
// register = DB number x 256 + data word number, the line's flat map), the
// requests the gateway takes and the line request each becomes, and the
// exception that answers a line's failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cause.h"
#include "gateway/modbus/frame.h"
#include "gateway/request.h"

namespace vidid::cli::gateway::modbus {

enum Exception : std::uint8_t {
    kNoException = 0,
    kIllegalFunction = 0x01,
    kIllegalAddress = 0x02,
    kIllegalValue = 0x03,
    kDeviceFailure = 0x04,  // a tag's words hold no value its input registers can carry
    kPathUnavailable = 0x0A,
    kTargetFailed = 0x0B,
};

enum Function : std::uint8_t {
    kReadHolding = 3,
    kReadInput = 4,
    kWriteSingle = 6,
    kWriteMultiple = 16,
    kMaskWrite = 22,
    kEncapsulated = 43,  // of its interfaces, the gateway serves device identification
};

constexpr std::uint32_t kRegisters = kWords;
constexpr std::uint16_t kMaxReadRegisters = 125;
constexpr std::uint16_t kMaxWriteRegisters = 123;

// A request the gateway runs on the line; decoded from a request PDU
// (function code first), as its frame delimited it.
struct Request {
    Function function = kReadHolding;
    std::uint16_t address = 0;
    std::uint16_t count = 1;              // registers read or written
    std::vector<std::uint16_t> values;    // 6 and 16
    std::uint16_t andMask = 0xFFFF;       // 22
    std::uint16_t orMask = 0;
};

struct Decoded {
    std::optional<Request> request;
    Exception exception = kNoException;   // when there is no request to run
};

// The request, or the exception a Modbus server answers to it before it does
// anything: 01 for a function the gateway lacks, 03 for a count out of range,
// a byte count that does not match, or a PDU longer or shorter than its
// function's form, 02 for a range past register 65535.
Decoded Decode(std::span<const std::uint8_t> pdu);

// The answer to a request the line has done: a read's registers, the echo of a
// write's address and count, or of the whole request for 6 and 22.
Pdu AnswerPdu(const Request &request, std::span<const std::uint16_t> values);
// An exception answer: the request's function code with bit 7 set (a code that
// has it already keeps it), then the exception.
Pdu ExceptionPdu(std::uint8_t function, Exception exception);

// Which line a unit id reaches. Each line has its unit id, or none: then it
// takes every id, which only a gateway of one line can do. Unit ids 0 and 255
// name the gateway itself, which on a gateway of one line is that line. Any
// other id has no path: 0A.
struct UnitRoute {
    std::optional<std::size_t> line;
    Exception exception = kNoException;
};
UnitRoute RouteUnit(std::uint8_t unit, std::span<const std::optional<std::uint8_t>> lineUnits);

// The line's request for a Modbus request: holding register N is word N of
// the flat map; a mask write sets or clears the bits its AND mask leaves 0,
// each to its OR-mask bit, in ascending bit order.
gateway::LineRequest ToLine(const Request &request);
std::vector<gateway::BitChange> MaskBits(std::uint16_t andMask, std::uint16_t orMask);

// How the cause of a failed operation becomes an exception. docs/gateway.md
// has a row for each rule, and a test keeps the two in step.
struct ExceptionRule {
    Cause cause;
    Exception exception;
    std::string_view condition;  // the rule as docs/gateway.md's table words it
};
std::span<const ExceptionRule> ExceptionRules();
Exception ExceptionFor(Cause cause);
// The exception that answers the line's outcome: a write its policy forbids
// gets 01, any other failure the exception of its cause; kNoException when done.
Exception ExceptionOf(const gateway::LineOutcome &outcome);

}  // namespace vidid::cli::gateway::modbus
