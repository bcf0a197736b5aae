// SPDX-License-Identifier: MIT
// The bytes a read puts on the line, counted from the dialogue tables with
// the DLE doubling of the actual data: the ideal a paced read is held to.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/controller.h"

namespace vidid::bench {

struct LineBytes {
    std::uint32_t toController = 0;
    std::uint32_t fromController = 0;
    // The driver's last piece of the exchange, which no reply waits for: a call
    // may return while it is still leaving.
    std::uint32_t trailing = 0;

    std::uint32_t Total() const { return toController + fromController; }
    LineBytes &operator+=(const LineBytes &other) {
        toController += other.toController;
        fromController += other.fromController;
        trailing = other.trailing;
        return *this;
    }
};

// The least time a read can take on a line whose characters take
// characterSeconds each: every byte crosses in turn, and no byte is sent
// before the one it answers has arrived. A read that starts on an idle line
// need not wait for its own trailing bytes; one that follows another at once
// waits for those of the one before, which is the same.
inline double IdleBound(const LineBytes &bytes, double characterSeconds) {
    return (bytes.Total() - bytes.trailing) * characterSeconds;
}
inline double BackToBackBound(const LineBytes &bytes, double characterSeconds) {
    return bytes.Total() * characterSeconds;
}

// Bytes of a field on the line, where each DLE travels doubled.
std::uint32_t Doubled(std::span<const std::uint8_t> field);

// One dialogue: the driver's request payload and the controller's data frame
// body, both before doubling.
LineBytes DialogueBytes(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> body);

// The DB address query and the memory read of count words from word
// wordNumber of the DB, as a SingleRead (count 1) or BlockRead makes them,
// with the data the model holds.
LineBytes ReadBytes(const sim::Controller &model, std::uint8_t db, std::uint16_t wordNumber,
                    std::uint16_t count);

// The two data frame bodies of such a read, as the model answers them.
std::vector<std::uint8_t> DbFrameBody(std::uint8_t db, std::uint16_t start);
std::vector<std::uint8_t> MemoryFrameBody(const sim::Controller &model, std::uint16_t from,
                                          std::uint16_t count);

}  // namespace vidid::bench
