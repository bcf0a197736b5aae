// SPDX-License-Identifier: MIT
// The paced line's rule in virtual time: a byte starts when it is written or
// when the one before it in its direction has crossed, and arrives when its
// last stop bit has; a USB adapter at the driver's end hands what arrives
// over in batches. (The pty server on these rules, in real time: pty_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hex.h"
#include "sim/pacer.h"

namespace {

using vidid::sim::Adapter;
using vidid::sim::CharacterNs;
using vidid::sim::LineFormat;
using vidid::sim::PacedLine;
using vidid::sim::ParseLineFormat;
using vidid::sim_test::Bytes;
using vidid::sim_test::H;

TEST(LineFormat, CountsStartDataParityAndStopBits) {
    struct Case {
        const char *text;
        std::uint32_t bits;
        std::uint32_t baud;
        std::uint64_t characterNs;
    };
    const Case cases[] = {
        {"8E2", 12, 9600, 1250000}, {"8n1", 10, 9600, 1041667}, {"7O1", 10, 1200, 8333334},
        {"5S2", 9, 300, 30000000},  {"8M1", 11, 4800, 2291667}, {"8N2", 11, 0, 0},
    };
    for (const Case &c : cases) {
        LineFormat format;
        std::string error;
        ASSERT_TRUE(ParseLineFormat(c.text, format, error)) << c.text << ": " << error;
        EXPECT_EQ(format.Bits(), c.bits) << c.text;
        EXPECT_EQ(CharacterNs(c.baud, format), c.characterNs) << c.text << " at " << c.baud;
    }
    for (const char *bad : {"", "8E", "9E1", "4N1", "8X1", "8E3", "8E21", "E82"}) {
        LineFormat format;
        std::string error;
        EXPECT_FALSE(ParseLineFormat(bad, format, error)) << bad;
        EXPECT_NE(error.find("8E2"), std::string::npos) << error;
    }
}

constexpr std::uint64_t kChar = 1000;  // a character's line time in these cases

// Every driver byte the controller has by the given time, with its arrival.
std::vector<std::pair<std::uint8_t, std::uint64_t>> ToController(PacedLine &line,
                                                                 std::uint64_t nowNs) {
    std::vector<std::pair<std::uint8_t, std::uint64_t>> got;
    std::uint8_t byte = 0;
    std::uint64_t at = 0;
    while (line.NextForController(nowNs, byte, at)) got.emplace_back(byte, at);
    return got;
}

TEST(PacedLine, DriverBytesArriveAtTheirLastStopBitAndQueueBehindEachOther) {
    PacedLine line(kChar);
    line.FromDriver(H("02 1A"), 100);
    line.FromDriver(H("10"), 1500);  // written while 1A is still crossing
    line.FromDriver(H("06"), 9000);  // written onto an idle line
    EXPECT_EQ(line.NextForControllerNs(), 1100U);
    EXPECT_TRUE(ToController(line, 1099).empty()) << "a byte before its last stop bit";
    using Got = std::vector<std::pair<std::uint8_t, std::uint64_t>>;
    EXPECT_EQ(ToController(line, 3099), (Got{{0x02, 1100}, {0x1A, 2100}}));
    EXPECT_EQ(ToController(line, 9999), (Got{{0x10, 3100}}));
    EXPECT_EQ(ToController(line, 10000), (Got{{0x06, 10000}}));
    EXPECT_EQ(line.NextForControllerNs(), UINT64_MAX);
}

TEST(PacedLine, ControllerPiecesArriveByteByByteAndQueueBehindEachOther) {
    PacedLine line(kChar);
    EXPECT_EQ(line.FromController(H("10 06 02"), 500), 3500U);
    EXPECT_EQ(line.FromController(H("16 10 03"), 2000), 6500U) << "starts when the first has crossed";
    struct Look {
        std::uint64_t nowNs;
        const char *due;  // what has arrived and was not handed over yet
        bool first;
    };
    const Look looks[] = {
        {1499, "", false}, {1500, "10", true}, {3499, "10 06", true}, {3500, "10 06 02", true},
    };
    for (const Look &look : looks) {
        const PacedLine::Due due = line.DueForDriver(look.nowNs);
        EXPECT_EQ(vidid::sim::HexBytes(Bytes(due.bytes.begin(), due.bytes.end())), look.due)
            << "at " << look.nowNs;
        if (!due.bytes.empty()) {
            EXPECT_EQ(due.first, look.first) << "at " << look.nowNs;
            EXPECT_EQ(due.piece.size(), 3U);
        }
    }
    line.HandedOver(1);
    EXPECT_EQ(line.NextForDriverNs(), 2500U);
    const PacedLine::Due rest = line.DueForDriver(3500);
    EXPECT_EQ(Bytes(rest.bytes.begin(), rest.bytes.end()), H("06 02"));
    EXPECT_FALSE(rest.first);
    line.HandedOver(2);
    EXPECT_EQ(line.NextForDriverNs(), 4500U) << "the second piece's first byte";
    line.DropForDriver();
    EXPECT_EQ(line.NextForDriverNs(), UINT64_MAX);
}

TEST(PacedLine, WithoutPacingEveryByteArrivesAsItIsWritten) {
    PacedLine line(0);
    line.FromDriver(H("02 1A"), 700);
    EXPECT_EQ(ToController(line, 700).size(), 2U);
    EXPECT_EQ(line.FromController(H("10 06"), 800), 800U);
    EXPECT_TRUE(line.DueForDriver(799).bytes.empty());
    EXPECT_EQ(line.DueForDriver(800).bytes.size(), 2U);
}

// What the driver is handed, step by step, as a server following
// NextForDriverNs would hand it over: the time and the bytes of each step.
// Nothing may be due a nanosecond before the time announced.
std::vector<std::pair<std::uint64_t, std::string>> HandOvers(PacedLine &line) {
    std::vector<std::pair<std::uint64_t, std::string>> steps;
    for (std::uint64_t at; (at = line.NextForDriverNs()) != UINT64_MAX;) {
        EXPECT_TRUE(at == 0 || line.DueForDriver(at - 1).bytes.empty())
            << "bytes due before the time announced, " << at;
        const PacedLine::Due due = line.DueForDriver(at);
        if (due.bytes.empty()) {
            ADD_FAILURE() << "nothing due at " << at << ", the time announced";
            break;
        }
        steps.emplace_back(at, vidid::sim::HexBytes(Bytes(due.bytes.begin(), due.bytes.end())));
        line.HandedOver(due.bytes.size());
    }
    return steps;
}

TEST(Adapter, HandsOverABatchWhenItsBufferFillsOrItsTimerRunsOut) {
    struct Piece {
        const char *bytes;
        std::uint64_t readyNs;
    };
    using Steps = std::vector<std::pair<std::uint64_t, std::string>>;
    struct Case {
        const char *name;
        Adapter adapter;
        std::vector<Piece> pieces;
        Steps expected;
    };
    // Characters of 1000 ns: the piece ready at 0 has its bytes in at 1000, 2000, ...
    const Case cases[] = {
        {"the bytes that arrive before the timer runs out go with the first",
         {2500, 62},
         {{"10 06 02", 0}, {"16", 5000}},
         {{3500, "10 06 02"}, {8500, "16"}}},
        {"a byte arriving as the timer runs out still goes with the batch",
         {2000, 62},
         {{"01 02 03 04", 0}},
         {{3000, "01 02 03"}, {6000, "04"}}},
        {"a full buffer goes with its last byte, the rest waits for the timer",
         {10000, 3},
         {{"01 02 03 04 05 06 07", 0}},
         {{3000, "01 02 03"}, {6000, "04 05 06"}, {17000, "07"}}},
        {"a batch holds the end of one piece and the start of the next",
         {2500, 62},
         {{"10 06", 0}, {"02", 0}},
         {{3500, "10 06"}, {3500, "02"}}},
        {"a timer shorter than a character: each byte alone, late by the timer",
         {600, 62},
         {{"10 06", 0}},
         {{1600, "10"}, {2600, "06"}}},
        {"a buffer of one byte: each byte as it arrives, whatever the timer",
         {50000, 1},
         {{"10 06", 0}},
         {{1000, "10"}, {2000, "06"}}},
        {"no adapter: each byte as it arrives",
         {0, 62},
         {{"10 06 02", 500}},
         {{1500, "10"}, {2500, "06"}, {3500, "02"}}},
    };
    for (const Case &c : cases) {
        PacedLine line(kChar, c.adapter);
        for (const Piece &piece : c.pieces) line.FromController(H(piece.bytes), piece.readyNs);
        EXPECT_EQ(HandOvers(line), c.expected) << c.name;
    }
}

TEST(Adapter, LetsTheDriversBytesPassWithoutDelay) {
    PacedLine line(kChar, Adapter{16000, 62});
    line.FromDriver(H("02 1A"), 100);
    using Got = std::vector<std::pair<std::uint8_t, std::uint64_t>>;
    EXPECT_EQ(ToController(line, 2100), (Got{{0x02, 1100}, {0x1A, 2100}}));
}

// Long runs of pieces of random sizes and gaps, each byte's hand-over held to
// the rule: a batch is the bytes handed over together; it is full and goes with
// its last byte, or it goes when the timer runs out since its first byte, with
// every byte that arrived by then, and the next byte arrives later.
TEST(Adapter, EveryBatchOfALongRunFollowsTheRule) {
    std::uint32_t state = 0x9E3779B9U;
    const auto next = [&state](std::uint32_t below) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % below;
    };
    for (const Adapter adapter : {Adapter{2500, 62}, Adapter{16000, 62}, Adapter{40000, 4},
                                  Adapter{999, 62}, Adapter{7000, 1}, Adapter{1000, 2}}) {
        SCOPED_TRACE("timer " + std::to_string(adapter.latencyNs) + " ns, buffer " +
                     std::to_string(adapter.bufferBytes));
        PacedLine line(kChar, adapter);
        std::vector<std::uint64_t> arrived;  // by the line's rule, kept here on its own
        std::uint64_t free = 0;
        std::uint64_t ready = 0;
        for (int piece = 0; piece < 400; ++piece) {
            ready += next(4) == 0 ? next(60000) : next(3000);
            const std::size_t size = 1 + next(next(5) == 0 ? 150 : 6);
            line.FromController(Bytes(size, 0x55), ready);
            const std::uint64_t start = std::max(ready, free);
            for (std::size_t k = 1; k <= size; ++k) arrived.push_back(start + k * kChar);
            free = arrived.back();
        }
        std::vector<std::uint64_t> handed;
        for (const auto &[at, hex] : HandOvers(line)) {
            handed.insert(handed.end(), (hex.size() + 1) / 3, at);
        }
        ASSERT_EQ(handed.size(), arrived.size());
        for (std::size_t first = 0, end = 0; first < handed.size(); first = end) {
            end = first + 1;
            while (end < handed.size() && handed[end] == handed[first]) ++end;
            const std::uint64_t timerNs = arrived[first] + adapter.latencyNs;
            const std::size_t count = end - first;
            const std::string where = "the batch from byte " + std::to_string(first);
            ASSERT_LE(count, adapter.bufferBytes) << where;
            ASSERT_LE(arrived[end - 1], timerNs) << where << " holds a byte that came too late";
            if (count == adapter.bufferBytes) {
                ASSERT_EQ(handed[first], arrived[end - 1]) << where << ", full";
            } else {
                ASSERT_EQ(handed[first], timerNs) << where;
                if (end < handed.size()) {
                    ASSERT_GT(arrived[end], timerNs) << where << " left out a byte in time";
                }
            }
        }
    }
}

}  // namespace
