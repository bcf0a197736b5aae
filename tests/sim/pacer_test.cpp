// The paced line's rule in virtual time: a byte starts when it is written or
// when the one before it in its direction has crossed, and arrives when its
// last stop bit has. (The pty server on this rule, in real time: pty_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"
#include "sim/pacer.h"

namespace {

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

}  // namespace
