// SPDX-License-Identifier: MIT
#include "gateway/modbus/map.h"

#include <algorithm>
#include <cstdio>

#include "vidid/nuv.h"

namespace vidid::cli::gateway::modbus {
namespace {

Decoded Refuse(Exception exception) { return {std::nullopt, exception}; }

// A port that failed or is closed is no path to the controller; a DB it lacks
// or a request the driver refused is a bad address; every other failure is a
// controller that did not answer, or not properly.
constexpr ExceptionRule kRules[] = {
    {Cause::kPortFailed, kPathUnavailable, "the port failed"},
    {Cause::kPortClosed, kPathUnavailable, "the port is closed"},
    {Cause::kNoSuchDb, kIllegalAddress, "no such DB"},
    {Cause::kAddressRefused, kIllegalAddress, "an address the driver refused"},
    {Cause::kNoAnswer, kTargetFailed, "nothing answered"},
    {Cause::kPartReply, kTargetFailed, "part of a reply"},
    {Cause::kWrongReply, kTargetFailed, "a wrong reply"},
    {Cause::kLineError, kTargetFailed, "a line error"},
    {Cause::kUnknown, kTargetFailed, "a failure no message explains"},
};

}  // namespace

Decoded Decode(std::span<const std::uint8_t> pdu) {
    if (pdu.empty()) return Refuse(kIllegalFunction);
    Request request;
    const std::uint8_t function = pdu[0];
    // Every function the gateway serves has a PDU of one exact length.
    const auto sized = [&](std::size_t bytes) { return pdu.size() == bytes; };
    switch (function) {
    case kReadHolding:
    case kReadInput:
        if (!sized(5)) return Refuse(kIllegalValue);
        request.count = WordAt(pdu, 3);
        if (request.count < 1 || request.count > kMaxReadRegisters) return Refuse(kIllegalValue);
        break;
    case kWriteSingle:
        if (!sized(5)) return Refuse(kIllegalValue);
        request.values = {WordAt(pdu, 3)};
        break;
    case kWriteMultiple: {
        if (pdu.size() < 6) return Refuse(kIllegalValue);
        request.count = WordAt(pdu, 3);
        const std::size_t bytes = pdu[5];
        if (request.count < 1 || request.count > kMaxWriteRegisters ||
            bytes != 2U * request.count || !sized(6 + bytes)) {
            return Refuse(kIllegalValue);
        }
        for (std::size_t i = 0; i < request.count; ++i) request.values.push_back(WordAt(pdu, 6 + 2 * i));
        break;
    }
    case kMaskWrite:
        if (!sized(7)) return Refuse(kIllegalValue);
        request.andMask = WordAt(pdu, 3);
        request.orMask = WordAt(pdu, 5);
        break;
    default:
        // Coils and discrete inputs too: bits are reached through 22 and 3.
        return Refuse(kIllegalFunction);
    }
    request.function = static_cast<Function>(function);
    request.address = WordAt(pdu, 1);
    if (std::uint32_t{request.address} + request.count > kRegisters) return Refuse(kIllegalAddress);
    return {request, kNoException};
}

Pdu AnswerPdu(const Request &request, std::span<const std::uint16_t> values) {
    Pdu pdu{request.function};
    switch (request.function) {
    case kReadHolding:
    case kReadInput:
        pdu.push_back(static_cast<std::uint8_t>(2 * values.size()));
        for (const std::uint16_t value : values) AppendWord(pdu, value);
        break;
    case kWriteSingle:
        AppendWord(pdu, request.address);
        AppendWord(pdu, request.values.at(0));
        break;
    case kWriteMultiple:
        AppendWord(pdu, request.address);
        AppendWord(pdu, request.count);
        break;
    case kMaskWrite:
        AppendWord(pdu, request.address);
        AppendWord(pdu, request.andMask);
        AppendWord(pdu, request.orMask);
        break;
    case kEncapsulated: break;  // answered by the gateway, never decoded
    }
    return pdu;
}

Pdu ExceptionPdu(std::uint8_t function, Exception exception) {
    return {static_cast<std::uint8_t>(function | 0x80), exception};
}

UnitRoute RouteUnit(std::uint8_t unit, std::span<const std::optional<std::uint8_t>> lineUnits) {
    for (std::size_t line = 0; line < lineUnits.size(); ++line) {
        if (lineUnits[line] == unit) return {line, kNoException};
    }
    if (lineUnits.size() == 1 && (!lineUnits[0] || unit == 0 || unit == 0xFF)) {
        return {0, kNoException};
    }
    return {std::nullopt, kPathUnavailable};
}

gateway::LineRequest ToLine(const Request &request) {
    gateway::LineRequest line;
    line.word = request.address;
    line.count = request.count;
    switch (request.function) {
    case kReadHolding:
    case kReadInput: line.kind = gateway::LineRequest::Kind::kReadWords; break;
    case kWriteSingle:
    case kWriteMultiple:
        line.kind = gateway::LineRequest::Kind::kWriteWords;
        line.values = request.values;
        break;
    case kMaskWrite:
        line.kind = gateway::LineRequest::Kind::kWriteBits;
        line.bits = MaskBits(request.andMask, request.orMask);
        break;
    case kEncapsulated: break;
    }
    return line;
}

std::vector<gateway::BitChange> MaskBits(std::uint16_t andMask, std::uint16_t orMask) {
    std::vector<gateway::BitChange> bits;
    for (std::uint32_t bit = 0; bit < 16; ++bit) {
        if ((andMask >> bit & 1U) == 0) bits.push_back({bit, (orMask >> bit & 1U) != 0});
    }
    return bits;
}

std::span<const ExceptionRule> ExceptionRules() { return kRules; }

Exception ExceptionFor(Cause cause) {
    for (const ExceptionRule &rule : kRules) {
        if (rule.cause == cause) return rule.exception;
    }
    return kNoException;
}

Exception ExceptionOf(const gateway::LineOutcome &outcome) {
    return outcome.forbidden ? kIllegalFunction : ExceptionFor(outcome.cause);
}

}  // namespace vidid::cli::gateway::modbus
