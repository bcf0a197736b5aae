// SPDX-License-Identifier: MIT
#include "line.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace vidid::bench {
namespace {

constexpr std::uint8_t kDle = 0x10;

// Pieces of every dialogue, in bytes, besides the payload and the frame body:
// the driver's STX, function code, DLE ACK, DLE ACK, (payload), DLE EOT,
// then DLE ACK after the frame, the STX and the DC2 DLE ETX; the controller's
// DLE ACK, STX, SYN DLE ETX, DLE ACK STX, (body) DLE ETX, STX, DC2 DLE ETX.
constexpr std::uint32_t kDriverFixed[] = {1, 1, 2, 2, 2, 2, 2, 2, 2};
constexpr std::uint32_t kControllerFixed[] = {2, 1, 3, 3, 2, 1, 3};

std::uint32_t Sum(std::span<const std::uint32_t> pieces) {
    return std::accumulate(pieces.begin(), pieces.end(), 0U);
}

}  // namespace

std::uint32_t Doubled(std::span<const std::uint8_t> field) {
    const auto dles = std::count(field.begin(), field.end(), kDle);
    return static_cast<std::uint32_t>(field.size() + static_cast<std::size_t>(dles));
}

LineBytes DialogueBytes(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> body) {
    LineBytes bytes;
    bytes.toController = Sum(kDriverFixed) + Doubled(payload);
    bytes.fromController = Sum(kControllerFixed) + Doubled(body);
    bytes.trailing = kDriverFixed[std::size(kDriverFixed) - 1];
    return bytes;
}

std::vector<std::uint8_t> DbFrameBody(std::uint8_t db, std::uint16_t start) {
    std::vector<std::uint8_t> body = {0x00, static_cast<std::uint8_t>(start >> 8),
                                      static_cast<std::uint8_t>(start & 0xFF), 0x70, 0x70, 0x41,
                                      db};
    for (const std::uint8_t byte : sim::kDbFrameTail) body.push_back(byte);
    return body;
}

std::vector<std::uint8_t> MemoryFrameBody(const sim::Controller &model, std::uint16_t from,
                                          std::uint16_t count) {
    std::vector<std::uint8_t> body(5, 0x00);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint16_t word = model.Word(static_cast<std::uint16_t>(from + 2U * i));
        body.push_back(static_cast<std::uint8_t>(word >> 8));
        body.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
    return body;
}

LineBytes ReadBytes(const sim::Controller &model, std::uint8_t db, std::uint16_t wordNumber,
                    std::uint16_t count) {
    const std::uint16_t start = model.DbStart(db).value_or(0);
    const auto from = static_cast<std::uint16_t>(start + 2U * wordNumber);
    const auto to = static_cast<std::uint16_t>(from + 2U * count - 1U);
    const std::uint8_t queryPayload[] = {0x01, db};
    const std::uint8_t readPayload[] = {
        static_cast<std::uint8_t>(from >> 8), static_cast<std::uint8_t>(from & 0xFF),
        static_cast<std::uint8_t>(to >> 8), static_cast<std::uint8_t>(to & 0xFF)};
    LineBytes bytes = DialogueBytes(queryPayload, DbFrameBody(db, start));
    bytes += DialogueBytes(readPayload, MemoryFrameBody(model, from, count));
    return bytes;
}

}  // namespace vidid::bench
