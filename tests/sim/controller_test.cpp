// SPDX-License-Identifier: MIT
// The controller model driven with raw bytes: the three dialogues byte for
// byte, the answers to requests it cannot serve, and how it recovers when the
// driver breaks a dialogue off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex.h"
#include "sim/controller.h"
#include "sim/text.h"

namespace {

using vidid::sim::Controller;
using vidid::sim::Emission;
using vidid::sim::HexBytes;
using vidid::sim::Kind;
using vidid::sim_test::Bytes;
using vidid::sim_test::H;

Bytes Flat(const std::vector<Emission> &emissions) {
    Bytes bytes;
    for (const Emission &emission : emissions) {
        bytes.insert(bytes.end(), emission.bytes.begin(), emission.bytes.end());
    }
    return bytes;
}

Bytes Doubled(const Bytes &payload) {
    Bytes line;
    for (std::uint8_t byte : payload) {
        line.push_back(byte);
        if (byte == 0x10) line.push_back(0x10);
    }
    return line;
}

// One piece the driver sends and everything the controller must answer to it.
struct Exchange {
    Bytes driver;
    Bytes reply;
};
using Script = std::vector<Exchange>;

Script Opening(std::uint8_t function) {
    return {{{0x02}, H("10 06")}, {{function}, H("02")}, {H("10 06"), H("16 10 03")}};
}

Script WithRequest(Script script, const Bytes &request, const Bytes &acknowledged) {
    script.push_back({H("10 06"), {}});
    script.push_back({Doubled(request), {}});
    script.push_back({H("10 04"), acknowledged});
    return script;
}

Script Closing(Script script, const Bytes &frame) {
    script.push_back({H("10 06"), frame});
    script.push_back({H("10 06"), H("02")});
    script.push_back({H("10 06"), H("12 10 03")});
    script.push_back({H("10 06"), {}});
    return script;
}

Script DbQuery(std::uint8_t db, const Bytes &frame) {
    return Closing(WithRequest(Opening(0x1A), {0x01, db}, H("10 06 02")), frame);
}

Script Read(std::uint16_t first, std::uint16_t last, const Bytes &frame) {
    const Bytes request = {static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first),
                           static_cast<std::uint8_t>(last >> 8), static_cast<std::uint8_t>(last)};
    return Closing(WithRequest(Opening(0x04), request, H("10 06 02")), frame);
}

Script Write(std::uint16_t address, std::uint16_t value) {
    const Bytes request = {static_cast<std::uint8_t>(address >> 8),
                           static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value)};
    Script script = WithRequest(Opening(0x03), request, H("10 06 02"));
    script.push_back({H("10 06"), H("12 10 03")});
    script.push_back({H("10 06"), {}});
    return script;
}

const Bytes kDb5Frame = H("00 02 00 70 70 41 05 00 00 AA 55 00 00 10 03");

class Model : public ::testing::Test {
protected:
    // Feeds the script piece by piece; every piece must draw exactly its reply.
    void Run(const Script &script, const std::string &what) {
        for (const Exchange &exchange : script) {
            std::vector<Emission> out;
            controller.Receive(exchange.driver, now, out);
            EXPECT_EQ(HexBytes(Flat(out)), HexBytes(exchange.reply))
                << what << ": after the driver's " << HexBytes(exchange.driver);
            now += 5;
        }
    }
    Bytes Feed(const Bytes &bytes) {
        std::vector<Emission> out;
        controller.Receive(bytes, now, out);
        now += 5;
        return Flat(out);
    }

    Controller controller;
    std::uint64_t now = 1000;
};

TEST_F(Model, AnswersTheDbAddressQueryForDb5At0x200) {
    controller.DefineDb(5, 0x200);
    const Script example = {
        {H("02"), H("10 06")},
        {H("1A"), H("02")},
        {H("10 06"), H("16 10 03")},
        {H("10 06"), {}},
        {H("01 05"), {}},
        {H("10 04"), H("10 06 02")},
        {H("10 06"), kDb5Frame},
        {H("10 06"), H("02")},
        {H("10 06"), H("12 10 03")},
        {H("10 06"), {}},
    };
    Run(example, "DB 5");
    EXPECT_EQ(controller.Completed(Kind::DbQuery), 1U);
    EXPECT_FALSE(controller.InDialogue());
}

TEST_F(Model, DoublesEveryDleOfTheFrameAndCollapsesThoseOfTheRequest) {
    controller.DefineDb(16, 0x1010);
    // 00, start 10 10, 70 70 41, DB 10: each DLE of the field goes out twice.
    Run(DbQuery(16, H("00 10 10 10 10 70 70 41 10 10 00 00 AA 55 00 00 10 03")), "DB 16");
    EXPECT_EQ(controller.Completed(Kind::DbQuery), 1U);
}

TEST_F(Model, ReadsTwoWordsFrom0x204) {
    controller.SetWord(0x204, 0x0102);
    controller.SetWord(0x206, 0x0010);
    Run(Read(0x204, 0x207, H("00 00 00 00 00 01 02 00 10 10 10 03")), "read");
    EXPECT_EQ(controller.Completed(Kind::Read), 1U);
}

TEST_F(Model, ReadAnswersAnyRunTheRequestNames) {
    struct Case {
        const char *name;
        std::uint16_t first, last;
        const char *data;
    };
    const Case cases[] = {
        {"empty: the last byte just below the first", 0x300, 0x2FF, ""},
        {"wraps at the top of memory", 0xFFFE, 0x0001, "A1 A2 B1 B2"},
        {"odd: byte for byte", 0x205, 0x205, "B0"},
        {"odd address, two bytes", 0x205, 0x206, "B0 C0"},
    };
    controller.SetWord(0xFFFE, 0xA1A2);
    controller.SetWord(0x0000, 0xB1B2);
    controller.SetWord(0x204, 0x00B0);
    controller.SetWord(0x206, 0xC000);
    for (const Case &c : cases) {
        Bytes frame = H(std::string("00 00 00 00 00 ") + c.data);
        frame.push_back(0x10);
        frame.push_back(0x03);
        Run(Read(c.first, c.last, frame), c.name);
    }
    EXPECT_EQ(controller.Completed(Kind::Read), std::size(cases));
}

TEST_F(Model, ReadOfARunLongerThanItServesIsNotAcknowledged) {
    controller.DefineDb(5, 0x200);
    Script reversed = Read(0x300, 0x200, {});
    reversed.resize(6);
    reversed.back().reply = {};  // no DLE ACK STX after the request
    Run(reversed, "reversed run");
    EXPECT_EQ(controller.counters().refusedRuns, 1U);
    EXPECT_FALSE(controller.InDialogue());
    Run(DbQuery(5, kDb5Frame), "query after the refused read");
}

TEST_F(Model, WritesTheWordItIsSent) {
    struct Case {
        std::uint16_t value;
        const char *requestOnTheLine;
    };
    for (const Case &c : {Case{0x1234, "02 06 12 34"}, Case{0x1010, "02 06 10 10 10 10"}}) {
        controller.SetWord(0x206, 0);
        const Script script = Write(0x206, c.value);
        ASSERT_EQ(HexBytes(script[4].driver), c.requestOnTheLine);
        Run(Script(script.begin(), script.begin() + 6), "write up to the request");
        EXPECT_EQ(controller.Word(0x206), 0) << "stored before the driver acknowledged";
        Run(Script(script.begin() + 6, script.end()), "closing of the write");
        EXPECT_EQ(controller.Word(0x206), c.value);
    }
    EXPECT_EQ(controller.counters().writesStored, 2U);
    EXPECT_EQ(controller.Completed(Kind::Write), 2U);
}

TEST_F(Model, BitWriteReadsThenWritesTheWholeWord) {
    controller.DefineDb(5, 0x200);
    controller.SetWord(0x206, 0x00F0);
    Run(DbQuery(5, kDb5Frame), "query");
    Run(Read(0x206, 0x207, H("00 00 00 00 00 00 F0 10 03")), "present word");
    const Script write = Write(0x206, 0x00F8);
    ASSERT_EQ(HexBytes(write[4].driver), "02 06 00 F8");
    Run(write, "write with bit 3 set");
    EXPECT_EQ(controller.Word(0x206), 0x00F8);
    EXPECT_EQ(controller.Word(0x204), 0x0000) << "a neighbour changed";
}

TEST_F(Model, RefusesUnknownDbsWithAFrameTheDriverRejects) {
    controller.DefineDb(5, 0x200);
    // Byte 5 is 00 where a known DB has 41; the rest of the dialogue runs as usual.
    Run(DbQuery(7, H("00 00 00 70 70 00 07 00 00 AA 55 00 00 10 03")), "DB 7 undefined");
    Script otherBlock = Closing(WithRequest(Opening(0x1A), {0x02, 0x05}, H("10 06 02")),
                                H("00 00 00 70 70 00 05 00 00 AA 55 00 00 10 03"));
    Run(otherBlock, "block type 02");
    EXPECT_EQ(controller.counters().unknownDbs, 2U);
}

TEST_F(Model, AnUnknownFunctionCodeGetsNoAnswer) {
    controller.DefineDb(5, 0x200);
    Run({{H("02"), H("10 06")}, {H("05"), {}}, {H("10 06"), {}}}, "function 05");
    EXPECT_EQ(controller.counters().unknownFunctions, 1U);
    Run(DbQuery(5, kDb5Frame), "query after it");
}

TEST_F(Model, StrayBytesBetweenDialoguesAreIgnored) {
    controller.DefineDb(5, 0x200);
    EXPECT_TRUE(Feed(H("FF 10 06 16 10 03 00")).empty());
    Run(DbQuery(5, kDb5Frame), "query after noise");
    EXPECT_EQ(controller.counters().opened, 1U);
    EXPECT_EQ(controller.counters().abandoned, 0U);
}

TEST_F(Model, AnswersTheSameWhateverTheBytesArriveIn) {
    controller.SetWord(0x204, 0x0102);
    controller.SetWord(0x206, 0x0010);
    const Script whole = Read(0x204, 0x207, H("00 00 00 00 00 01 02 00 10 10 10 03"));
    Bytes replies;
    for (const Exchange &exchange : whole) {
        for (std::uint8_t byte : exchange.driver) {
            const Bytes reply = Feed({byte});
            replies.insert(replies.end(), reply.begin(), reply.end());
        }
    }
    Bytes expected;
    for (const Exchange &exchange : whole) {
        expected.insert(expected.end(), exchange.reply.begin(), exchange.reply.end());
    }
    EXPECT_EQ(HexBytes(replies), HexBytes(expected));
    EXPECT_EQ(controller.Completed(Kind::Read), 1U);
}

TEST_F(Model, AnStxInsideTheRequestIsData) {
    controller.SetWord(0x0202, 0x0202);
    Run(Read(0x0202, 0x0203, H("00 00 00 00 00 02 02 10 03")), "read at 0202");
    Run(Write(0x0202, 0x0203), "write at 0202");
    EXPECT_EQ(controller.Word(0x0202), 0x0203);
}

// The driver may give up after any of its pieces; its next attempt opens with
// an STX that must start a fresh dialogue.
TEST_F(Model, ADialogueBrokenOffAtAnyStepGivesWayToTheNextOne) {
    struct Case {
        const char *name;
        Script script;
    };
    Controller setup;
    setup.DefineDb(5, 0x200);
    setup.SetWord(0x204, 0x0102);
    const Case cases[] = {
        {"query", DbQuery(5, kDb5Frame)},
        {"read", Read(0x204, 0x205, H("00 00 00 00 00 01 02 10 03"))},
        {"write", Write(0x206, 0x1234)},
    };
    for (const Case &c : cases) {
        for (std::size_t pieces = 1; pieces < c.script.size(); ++pieces) {
            controller = setup;
            const std::string what = std::string(c.name) + " broken off after piece " +
                                     std::to_string(pieces);
            // Between the acknowledgement and the request every STX is a request
            // byte: the fresh openings fill the request before one gets through.
            const bool beforeRequest = pieces == 4;
            Run(Script(c.script.begin(), c.script.begin() + static_cast<long>(pieces)), what);
            if (beforeRequest) {
                const std::size_t requestBytes = c.script[4].driver.size();
                for (std::size_t i = 0; i < requestBytes; ++i) {
                    EXPECT_TRUE(Feed(H("02")).empty()) << what << ": STX " << i + 1 << " answered";
                }
            }
            Run(DbQuery(5, kDb5Frame), what + ", then a fresh query");
            EXPECT_EQ(controller.Completed(Kind::DbQuery), 1U) << what;
            EXPECT_EQ(controller.counters().abandoned, 1U) << what;
        }
    }
}

TEST_F(Model, ALineBreakAbandonsTheDialogue) {
    controller.DefineDb(5, 0x200);
    Run(Opening(0x04), "read opening");
    Feed(H("10 06"));
    controller.Break(now);
    EXPECT_FALSE(controller.InDialogue());
    // Even where an STX would be a request byte, the next one opens a dialogue.
    Run(DbQuery(5, kDb5Frame), "query after the break");
    EXPECT_EQ(controller.counters().breaks, 1U);
    EXPECT_EQ(controller.counters().abandoned, 1U);
}

TEST_F(Model, RecordsEveryByteOnTheLine) {
    controller.DefineDb(5, 0x200);
    std::vector<Emission> out;
    controller.Receive(H("FF 02"), 250, out);
    const std::vector<vidid::sim::LineRecord> &line = controller.line();
    ASSERT_EQ(line.size(), 4U);
    const struct {
        bool fromDriver;
        std::uint8_t byte;
    } expected[] = {{true, 0xFF}, {true, 0x02}, {false, 0x10}, {false, 0x06}};
    for (std::size_t i = 0; i < line.size(); ++i) {
        EXPECT_EQ(line[i].timeMs, 250U) << "record " << i;
        EXPECT_EQ(line[i].fromDriver, expected[i].fromDriver) << "record " << i;
        EXPECT_EQ(line[i].byte, expected[i].byte) << "record " << i;
    }
    controller.ClearLine();
    EXPECT_TRUE(controller.line().empty());
}

}  // namespace
