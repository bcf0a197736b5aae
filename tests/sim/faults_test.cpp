// SPDX-License-Identifier: MIT
// Fault injection: each kind of fault does to a reply what it says, only where
// its rule points, as often as the rule says; random faults follow their seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hex.h"
#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/text.h"

namespace {

using vidid::sim::Controller;
using vidid::sim::Emission;
using vidid::sim::Fault;
using vidid::sim::FaultAction;
using vidid::sim::HexBytes;
using vidid::sim::Kind;
using vidid::sim_test::Bytes;
using vidid::sim_test::H;

Fault F(Kind kind, std::uint8_t step, FaultAction action, std::uint32_t arg = 0, Bytes bytes = {},
        std::uint32_t times = 0) {
    return Fault{kind, step, action, arg, std::move(bytes), times};
}

// The driver's pieces of a dialogue, each with the reply step it completes (0: none).
struct Piece {
    const char *bytes;
    std::uint8_t step;
};
const std::vector<Piece> kDbQuery = {{"02", 1},    {"1A", 2},    {"10 06", 3}, {"10 06", 0},
                                     {"01 05", 0}, {"10 04", 4}, {"10 06", 5}, {"10 06", 6},
                                     {"10 06", 7}, {"10 06", 0}};
const std::vector<Piece> kRead = {{"02", 1},          {"04", 2},    {"10 06", 3}, {"10 06", 0},
                                  {"02 04 02 05", 0}, {"10 04", 4}, {"10 06", 5}, {"10 06", 6},
                                  {"10 06", 7},       {"10 06", 0}};
const std::vector<Piece> kWrite = {{"02", 1},    {"03", 2},          {"10 06", 3},
                                   {"10 06", 0}, {"02 06 12 34", 0}, {"10 04", 4},
                                   {"10 06", 5}, {"10 06", 0}};

const std::vector<Piece> &Pieces(Kind kind) {
    return kind == Kind::Read ? kRead : kind == Kind::Write ? kWrite : kDbQuery;
}

// A controller with DB 5 at 0x200 and the word 0x0102 at 0x204.
Controller Plc() {
    Controller controller;
    controller.DefineDb(5, 0x200);
    controller.SetWord(0x204, 0x0102);
    return controller;
}

std::string Show(const std::vector<Emission> &emissions) {
    std::string text;
    for (const Emission &emission : emissions) {
        text += "[+" + std::to_string(emission.delayMs) + " " + HexBytes(emission.bytes) + "]";
    }
    return text;
}

// Runs a dialogue as the driver would, up to the first reply step that brings
// nothing, and returns what the controller emitted at each reply step.
std::vector<std::vector<Emission>> Dialogue(Controller &controller, Kind kind,
                                            std::uint64_t now = 0, int *stepsReached = nullptr) {
    std::vector<std::vector<Emission>> replies(9);
    for (const Piece &piece : Pieces(kind)) {
        std::vector<Emission> out;
        controller.Receive(H(piece.bytes), now, out);
        if (piece.step == 0) continue;
        if (stepsReached != nullptr) ++*stepsReached;
        if (out.empty()) break;
        replies[piece.step] = out;
    }
    return replies;
}

TEST(Faults, EachActionChangesTheReplyAsItSays) {
    struct Case {
        const char *name;
        std::vector<Fault> faults;
        Kind dialogue;
        std::uint8_t step;
        const char *expected;
    };
    const Case cases[] = {
        {"silent", {F(Kind::Any, 1, FaultAction::Silent)}, Kind::DbQuery, 1, ""},
        {"wrong, given bytes", {F(Kind::Any, 1, FaultAction::Wrong, 0, H("10 15"))}, Kind::Read, 1,
         "[+0 10 15]"},
        {"wrong, first byte altered", {F(Kind::DbQuery, 3, FaultAction::Wrong)}, Kind::DbQuery, 3,
         "[+0 96 10 03]"},
        {"wrong data frame", {F(Kind::DbQuery, 5, FaultAction::Wrong)}, Kind::DbQuery, 5,
         "[+0 80 02 00 70 70 41 05 00 00 AA 55 00 00 10 03]"},
        {"short", {F(Kind::Read, 3, FaultAction::Truncate, 1)}, Kind::Read, 3, "[+0 16]"},
        {"short data frame", {F(Kind::Read, 5, FaultAction::Truncate, 7)}, Kind::Read, 5,
         "[+0 00 00 00 00 00 01 02]"},
        {"DLE in the data field", {F(Kind::DbQuery, 5, FaultAction::DleInField, 6)}, Kind::DbQuery,
         5, "[+0 00 02 00 70 70 41 10 05 00 00 AA 55 00 00 10 03]"},
        {"DLE past the field: its last byte", {F(Kind::Read, 5, FaultAction::DleInField, 99)},
         Kind::Read, 5, "[+0 00 00 00 00 00 01 10 02 10 03]"},
        {"delay", {F(Kind::Write, 5, FaultAction::Delay, 250)}, Kind::Write, 5, "[+250 12 10 03]"},
        {"one byte at a time", {F(Kind::DbQuery, 3, FaultAction::ByteByByte, 5)}, Kind::DbQuery, 3,
         "[+0 16][+5 10][+5 03]"},
        {"delay and one byte at a time",
         {F(Kind::Any, 4, FaultAction::Delay, 100), F(Kind::Any, 4, FaultAction::ByteByByte, 5)},
         Kind::Write, 4, "[+100 10][+5 06][+5 02]"},
        {"another kind's fault leaves this one alone", {F(Kind::Read, 5, FaultAction::Silent)},
         Kind::DbQuery, 5, "[+0 00 02 00 70 70 41 05 00 00 AA 55 00 00 10 03]"},
        {"a DLE fault for any kind skips a reply without a field",
         {F(Kind::Any, 5, FaultAction::DleInField, 0)}, Kind::Write, 5, "[+0 12 10 03]"},
    };
    for (const Case &c : cases) {
        Controller controller = Plc();
        for (const Fault &fault : c.faults) {
            std::string error;
            ASSERT_TRUE(controller.faults().Add(fault, &error)) << c.name << ": " << error;
        }
        const auto replies = Dialogue(controller, c.dialogue);
        EXPECT_EQ(Show(replies[c.step]), c.expected) << c.name;
        for (std::uint8_t step = 1; step < replies.size(); ++step) {
            if (step != c.step && !replies[step].empty()) {
                EXPECT_EQ(replies[step].size(), 1U) << c.name << ": step " << int{step} << " faulted";
                EXPECT_EQ(replies[step][0].delayMs, 0U) << c.name << ": step " << int{step};
            }
        }
    }
}

TEST(Faults, LineRecordCarriesTheTimesTheFaultsGive) {
    Controller controller = Plc();
    controller.faults().Add(F(Kind::Any, 1, FaultAction::Delay, 250));
    controller.faults().Add(F(Kind::Any, 2, FaultAction::ByteByByte, 7));
    controller.faults().Add(F(Kind::Any, 2, FaultAction::Wrong, 0, H("AA BB")));
    std::vector<Emission> out;
    controller.Receive(H("02"), 1000, out);
    controller.Receive(H("1A"), 2000, out);
    std::vector<std::pair<std::uint64_t, std::uint8_t>> sent;
    for (const auto &record : controller.line()) {
        if (!record.fromDriver) sent.emplace_back(record.timeMs, record.byte);
    }
    const std::vector<std::pair<std::uint64_t, std::uint8_t>> expected = {
        {1250, 0x10}, {1250, 0x06}, {2000, 0xAA}, {2007, 0xBB}};
    EXPECT_EQ(sent, expected);
}

TEST(Faults, FailFirstFailsThatManyDialoguesThenAnswers) {
    Controller controller = Plc();
    controller.faults().FailFirst(2);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        std::vector<Emission> out;
        controller.Receive(H("02"), 0, out);
        EXPECT_TRUE(out.empty()) << "dialogue " << attempt << " answered";
    }
    const auto replies = Dialogue(controller, Kind::DbQuery);
    EXPECT_EQ(Show(replies[1]), "[+0 10 06]");
    EXPECT_EQ(controller.Completed(Kind::DbQuery), 1U);
    EXPECT_EQ(controller.faults().applied(), 2U);
}

TEST(Faults, FailFirstOfOneKindSparesTheOthers) {
    Controller controller = Plc();
    controller.faults().FailFirst(1, Kind::Read);
    EXPECT_EQ(Show(Dialogue(controller, Kind::DbQuery)[2]), "[+0 02]");
    EXPECT_EQ(Show(Dialogue(controller, Kind::Read)[2]), "") << "first read answered";
    EXPECT_EQ(Show(Dialogue(controller, Kind::DbQuery)[2]), "[+0 02]");
    EXPECT_EQ(Show(Dialogue(controller, Kind::Read)[2]), "[+0 02]") << "second read not answered";
    EXPECT_EQ(controller.Completed(Kind::Read), 1U);
    EXPECT_EQ(controller.Completed(Kind::DbQuery), 2U);
}

TEST(Faults, RulesThatCouldNeverFireAreRefused) {
    struct Case {
        Fault fault;
        const char *error;
    };
    const Case cases[] = {
        {F(Kind::DbQuery, 1, FaultAction::Silent),
         "step 1 is answered before the function code is known: use kind any"},
        {F(Kind::Write, 7, FaultAction::Silent), "the write sends nothing at step 7"},
        {F(Kind::DbQuery, 8, FaultAction::Silent), "the DB address query sends nothing at step 8"},
        {F(Kind::Any, 9, FaultAction::Delay, 5), "no dialogue sends anything at step 9"},
        {F(Kind::Read, 3, FaultAction::DleInField), "the memory read sends no data frame at step 3"},
        {F(Kind::Write, 5, FaultAction::DleInField), "the write sends no data frame at step 5"},
    };
    for (const Case &c : cases) {
        vidid::sim::Faults faults;
        std::string error;
        EXPECT_FALSE(faults.Add(c.fault, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(Faults, ParsesTheProgramsFaultRules) {
    struct Good {
        const char *text;
        Kind kind;
        std::uint8_t step;
        FaultAction action;
        std::uint32_t arg;
        const char *bytes;
        std::uint32_t times;
    };
    const Good good[] = {
        {"any:1:silent", Kind::Any, 1, FaultAction::Silent, 0, "", 0},
        {"1a:5:dle:6:2", Kind::DbQuery, 5, FaultAction::DleInField, 6, "", 2},
        {"WRITE:5:delay:0x100", Kind::Write, 5, FaultAction::Delay, 256, "", 0},
        {"04:3:wrong:1015", Kind::Read, 3, FaultAction::Wrong, 0, "10 15", 0},
        {"read:7:short", Kind::Read, 7, FaultAction::Truncate, 1, "", 0},
        {"03:4:slow:5:1", Kind::Write, 4, FaultAction::ByteByByte, 5, "", 1},
    };
    for (const Good &g : good) {
        Fault fault;
        std::string error;
        ASSERT_TRUE(vidid::sim::ParseFault(g.text, fault, error)) << g.text << ": " << error;
        EXPECT_EQ(fault.kind, g.kind) << g.text;
        EXPECT_EQ(fault.step, g.step) << g.text;
        EXPECT_EQ(fault.action, g.action) << g.text;
        EXPECT_EQ(fault.arg, g.arg) << g.text;
        EXPECT_EQ(HexBytes(fault.bytes), g.bytes) << g.text;
        EXPECT_EQ(fault.times, g.times) << g.text;
    }
    struct Bad {
        const char *text;
        const char *error;
    };
    const Bad bad[] = {
        {"any", "fault 'any' is not KIND:STEP:ACTION[:ARG[:TIMES]]"},
        {"xx:1:silent", "fault 'xx:1:silent': kind 'xx' is none of any, 1a, 04, 03"},
        {"any:0:silent", "fault 'any:0:silent': step '0' is not a step number"},
        {"any:1:boom", "fault 'any:1:boom': action 'boom' is none of silent, wrong, short, dle, "
                       "delay, slow"},
        {"any:1:delay", "fault 'any:1:delay': delay needs a time in ms"},
        {"any:1:wrong:1x", "fault 'any:1:wrong:1x': '1x' is not hex bytes"},
        {"any:1:short:-1", "fault 'any:1:short:-1': argument '-1' is not a number"},
        {"any:1:silent:0:x", "fault 'any:1:silent:0:x': times 'x' is not a number"},
        {"1a:1:silent", "fault '1a:1:silent': step 1 is answered before the function code is "
                        "known: use kind any"},
    };
    for (const Bad &b : bad) {
        Fault fault;
        std::string error;
        EXPECT_FALSE(vidid::sim::ParseFault(b.text, fault, error)) << b.text;
        EXPECT_EQ(error, b.error);
    }
}

// Runs dialogues of every kind against a controller with random faults.
std::vector<vidid::sim::LineRecord> Soak(double rate, std::uint64_t seed, int rounds,
                                        std::uint32_t *applied = nullptr,
                                        int *stepsReached = nullptr) {
    Controller controller = Plc();
    controller.faults().SetRandom(rate, seed, 50);
    std::uint64_t now = 0;
    for (int round = 0; round < rounds; ++round) {
        for (Kind kind : {Kind::DbQuery, Kind::Read, Kind::Write}) {
            Dialogue(controller, kind, now++, stepsReached);
        }
    }
    if (applied != nullptr) *applied = controller.faults().applied();
    return controller.line();
}

bool SameLine(const std::vector<vidid::sim::LineRecord> &a,
              const std::vector<vidid::sim::LineRecord> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
        return x.timeMs == y.timeMs && x.fromDriver == y.fromDriver && x.byte == y.byte;
    });
}

TEST(Faults, RandomFaultsFollowTheirRateAndSeed) {
    std::uint32_t applied = 0;
    const auto clean = Soak(0.0, 7, 10, &applied);
    EXPECT_EQ(applied, 0U);
    int reached = 0;
    Soak(1.0, 7, 10, &applied, &reached);
    EXPECT_EQ(applied, static_cast<std::uint32_t>(reached)) << "every reply faulted at rate 1";
    const auto first = Soak(0.3, 42, 20, &applied);
    EXPECT_GT(applied, 0U);
    EXPECT_TRUE(SameLine(first, Soak(0.3, 42, 20))) << "same seed, other faults";
    EXPECT_FALSE(SameLine(first, Soak(0.3, 43, 20))) << "another seed, the same faults";
    EXPECT_FALSE(SameLine(first, clean));
}

}  // namespace
