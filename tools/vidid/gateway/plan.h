// SPDX-License-Identifier: MIT
// Which BlockReads cover a set of runs of words in the least line time. A
// BlockRead costs a fixed number of characters for its two dialogues, and two
// characters a word more; so two runs of one DB are read at once when the
// words between them cost less than a second read would.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vidid::cli::gateway {

// The words of something read whole (a tag): never split across two reads.
struct WordRun {
    std::uint32_t db = 0;
    std::uint32_t first = 0;  // data word in the DB
    std::uint32_t count = 1;
};

// What the line costs: characters at the line's rate, and the inter-frame
// gap before each piece the driver sends.
struct LineTiming {
    std::uint32_t baud = 9600;
    std::uint32_t bitsPerCharacter = 12;  // start, data, parity and stop bits: 8E2 is 12
    std::uint32_t interFrameGapMs = 0;

    double CharacterSeconds() const;
};

// One BlockRead, as the line carries it: the DB address query and the memory
// read, both ways. Data bytes are planned as data has them (a DLE, doubled on
// the line, one byte in 256), not as the worst case of every byte a DLE.
struct ReadCost {
    static constexpr std::uint32_t kDriverCharacters = 38;      // 18 + 20, DB 16 doubles one
    static constexpr std::uint32_t kControllerCharacters = 48;  // 28 + 20, DB 16 doubles one
    static constexpr std::uint32_t kSends = 20;                 // pieces, each after the gap
    static constexpr double kCharactersPerWord = 2.0 * (1.0 + 1.0 / 256.0);

    static double Characters(std::uint32_t db, std::uint32_t words);
    static double Seconds(std::uint32_t db, std::uint32_t words, const LineTiming &timing);
};

// The driver's largest BlockRead.
constexpr std::uint32_t kLargestBlock = 255;

struct PlannedRead {
    std::uint32_t db = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::vector<std::size_t> runs;  // indices into the runs planned, each read whole here
    bool operator==(const PlannedRead &) const = default;
};

// The reads that cover every run, in DB and word order, in the least line
// time: runs that touch or overlap are read together, two reads of a DB are
// joined across a gap when the one longer read costs less, no read is longer
// than the largest block. A run that lies outside its DB or is longer than
// the largest block is left out (the plant file refuses such tags).
std::vector<PlannedRead> PlanReads(std::span<const WordRun> runs, const LineTiming &timing);

}  // namespace vidid::cli::gateway
