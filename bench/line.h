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
    std::uint32_t replies = 0;  // pieces the controller sends, each after a turnaround

    std::uint32_t Total() const { return toController + fromController; }
    // 12 bits a character (8E2): start, eight data, parity, two stop.
    double Seconds(std::uint32_t baud) const { return 12.0 * Total() / baud; }
    LineBytes &operator+=(const LineBytes &other) {
        toController += other.toController;
        fromController += other.fromController;
        replies += other.replies;
        return *this;
    }
};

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
