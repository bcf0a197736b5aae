// vidid serve, the part without sockets or a line: the register map, the
// requests the gateway takes, and the Modbus exception that answers a driver
// result. Holding register = DB number x 256 + data word number.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cause.h"

namespace vidid::cli::serve {

enum Exception : std::uint8_t {
    kNoException = 0,
    kIllegalFunction = 0x01,
    kIllegalAddress = 0x02,
    kIllegalValue = 0x03,
    kPathUnavailable = 0x0A,
    kTargetFailed = 0x0B,
};

enum Function : std::uint8_t {
    kReadHolding = 3,
    kReadInput = 4,
    kWriteSingle = 6,
    kWriteMultiple = 16,
    kMaskWrite = 22,
};

constexpr std::uint32_t kRegisters = 65536;
constexpr std::uint32_t kWordsPerDb = 256;
constexpr std::uint16_t kMaxReadRegisters = 125;
constexpr std::uint16_t kMaxWriteRegisters = 123;

// A request the gateway runs on the line; decoded from a request PDU
// (function code first), as libmodbus received it.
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
// anything: 01 for a function the gateway lacks, 03 for a count out of range or
// a byte count that does not match, 02 for a range past register 65535.
Decoded Decode(std::span<const std::uint8_t> pdu);

// The registers of a range that lie in one DB: one BlockRead each.
struct DbSpan {
    std::uint32_t db = 0;
    std::uint32_t word = 0;
    std::uint32_t count = 0;
    std::uint32_t offset = 0;  // of its first register within the range
};
std::vector<DbSpan> SpansByDb(std::uint32_t address, std::uint32_t count);

// The driver's address text of a register ("005003"), or of one of its bits ("00500304").
std::string AddressText(std::uint32_t address, std::optional<std::uint32_t> bit = std::nullopt);

// The bits a mask write sets or clears: those whose AND-mask bit is 0, each to
// its OR-mask bit, in ascending bit order. Bits the AND mask keeps are not touched.
struct BitWrite {
    std::uint32_t bit;
    bool set;
};
std::vector<BitWrite> MaskBits(std::uint16_t andMask, std::uint16_t orMask);

// How the cause of a failed operation becomes an exception. docs/gateway.md
// has a row for each rule, and a test keeps the two in step.
struct ExceptionRule {
    Cause cause;
    Exception exception;
    std::string_view condition;  // the rule as docs/gateway.md's table words it
};
std::span<const ExceptionRule> ExceptionRules();
Exception ExceptionFor(Cause cause);

}  // namespace vidid::cli::serve
