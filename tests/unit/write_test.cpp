// SPDX-License-Identifier: MIT
// SingleWrite through NuvMain: the word or the bit that reaches the line,
// the attempts with their purges and the breaks before the fourth and fifth,
// the raised priority, and the refusals before anything goes on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plc/write.h"
#include "host/channel.h"
#include "support/sim_peer.h"
#include "support/test_platform.h"

namespace {

using namespace vidid::testing;
using Texts = std::vector<std::string>;

class Write : public ::testing::Test {
protected:
    void SetUp() override {
        TestPlatform::Get().Reset();
        channel = std::make_unique<OpenChannel>();
        values[0] = 0xEEEE;
        values[1] = 0;
        request = WriteRequest{};
        request.dbNumber = 5;
        request.wordNumber = 3;
        request.bitNumber = -1;
        request.values = values;
    }
    std::int32_t Call() {
        return vidid::host::Channel(NuvMain, 0, &channel->context).Call(NUV_SINGLE_WRITE, &request);
    }
    static Texts Messages() { return TestPlatform::Get().MessageTexts(); }

    std::unique_ptr<OpenChannel> channel;
    WriteRequest request{};
    std::uint16_t values[2];
};

TEST_F(Write, WorkedExample) {
    values[1] = 0x1234;
    const Script dbQuery = DbQuery(5, 0x200);
    channel->Answer(Join({dbQuery, WordWrite(0x206, 0x1234)}));
    ASSERT_EQ(Call(), NUV_DONE) << ::testing::PrintToString(Messages());
    EXPECT_TRUE(channel->controller->Done());
    EXPECT_TRUE(Messages().empty());
    const Bytes line(channel->device->line.begin() + static_cast<long>(Questions(dbQuery).size()),
                     channel->device->line.end());
    EXPECT_EQ(Hex(line), "02 03 10 06 10 06 02 06 12 34 10 04 10 06 10 06");
    EXPECT_EQ(AttemptTrace(), (Texts{"ClearErrors 0", "STX", "STX"}));
    EXPECT_EQ(values[0], 0xEEEE);
    EXPECT_EQ(values[1], 0x1234);
}

TEST_F(Write, AWordOfDleBytesTravelsDoubled) {
    values[1] = 0x1010;
    channel->Answer(Join({DbQuery(5, 0x200), WordWrite(0x206, 0x1010)}));
    ASSERT_EQ(Call(), NUV_DONE) << ::testing::PrintToString(Messages());
    const Texts writes = TestPlatform::Get().CallsOn("Write");
    EXPECT_NE(std::find(writes.begin(), writes.end(), "Write 02 06 10 10 10 10"), writes.end());
}

TEST_F(Write, TheWordAddressWrapsAt16Bits) {
    values[1] = 0x0102;
    request.wordNumber = 10;
    channel->Answer(Join({DbQuery(5, 0xFFF0), WordWrite(0x0004, 0x0102)}));
    ASSERT_EQ(Call(), NUV_DONE) << ::testing::PrintToString(Messages());
    EXPECT_TRUE(channel->controller->Done());
}

TEST_F(Write, ABitIsSetOrClearedInTheWordAsRead) {
    struct Case {
        std::int32_t bit;
        std::uint16_t value;    // element 1
        std::uint16_t present;  // what the controller holds
        std::uint16_t written;
    };
    const Case cases[] = {
        {3, 1, 0x00F0, 0x00F8},   {3, 0, 0x00F8, 0x00F0},  {3, 1, 0x00F8, 0x00F8},
        {15, 0x8000, 0x0000, 0x8000}, {15, 0, 0xFFFF, 0x7FFF}, {0, 0, 0xFFFF, 0xFFFE},
        {0, 7, 0x1000, 0x1001},   {8, 2, 0x00FF, 0x01FF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("bit " + std::to_string(c.bit) + ", value " + std::to_string(c.value) +
                     ", present " + std::to_string(c.present));
        SetUp();
        request.bitNumber = c.bit;
        values[1] = c.value;
        channel->Answer(Join({DbQuery(5, 0x200), MemoryRead(0x206, {c.present}),
                              WordWrite(0x206, c.written)}));
        ASSERT_EQ(Call(), NUV_DONE) << ::testing::PrintToString(Messages());
        EXPECT_TRUE(channel->controller->Done());
        EXPECT_EQ(values[1], c.value) << "the request is not written";
    }
}

TEST_F(Write, RefusedBeforeAnythingGoesOnTheLine) {
    struct Case {
        const char *name;
        bool portOpen;
        std::int32_t bit;
        Texts messages;
    };
    const std::string handler = "VIDID> Single Write() , ret val is 1";
    const Case cases[] = {
        {"port closed", false, -1, {handler}},
        {"bit 16", true, 16, {"VIDID> DoWrite() bit number 16 out of range (-1, 0-15)", handler}},
        {"bit -2", true, -2, {"VIDID> DoWrite() bit number -2 out of range (-1, 0-15)", handler}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (!c.portOpen) channel->context.portHandle = 0;
        request.bitNumber = c.bit;
        EXPECT_EQ(Call(), NUV_REFUSED);
        EXPECT_EQ(Messages(), c.messages);
        for (const Message &m : TestPlatform::Get().messages) EXPECT_EQ(m.level, 8);
        EXPECT_TRUE(TestPlatform::Get().CallsOn("SetThreadPriority").empty());
        EXPECT_TRUE(TestPlatform::Get().CallsOn("GetThreadPriority").empty());
        EXPECT_TRUE(TestPlatform::Get().CallsOn("ClearErrors").empty());
        EXPECT_TRUE(channel->device->line.empty());
    }
}

TEST_F(Write, SilentControllerFailsAfterFiveAttemptsAndTwoBreaks) {
    ASSERT_EQ(Call(), NUV_FAILED);
    EXPECT_EQ(Messages(), (Texts{"VIDID> ReadDBAddr() Receive() error #1 (r=1)",
                                 "VIDID> ReadDBAddr() Receive() error #1 (r=2)",
                                 "VIDID> ReadDBAddr() Receive() error #1 (r=3)",
                                 "VIDID> ReadDBAddr() Receive() error #1 (r=4)",
                                 "VIDID> ReadDBAddr() Receive() error #1 (r=5)",
                                 "VIDID> Single Write() , ret val is 2"}));
    EXPECT_EQ(AttemptTrace(),
              (Texts{"ClearErrors 0", "STX", "ClearErrors 0", "STX", "ClearErrors 0", "STX",
                     "SetBreak", "Sleep 550", "ClearBreak", "ClearErrors 0", "STX", "SetBreak",
                     "Sleep 550", "ClearBreak", "ClearErrors 0", "STX"}));
    std::vector<std::uint32_t> breaks;
    for (const Event &e : TestPlatform::Get().events) {
        if (e.text == "SetBreak" || e.text == "ClearBreak") breaks.push_back(e.time);
    }
    // Three attempts of one 40 ms time-out each, then break, attempt, break, attempt.
    EXPECT_EQ(breaks, (std::vector<std::uint32_t>{120, 670, 710, 1260}));
    EXPECT_EQ(TestPlatform::Get().now, 1300U);
    EXPECT_EQ(TestPlatform::Get().priority, 0);
}

TEST_F(Write, RecoversOnALaterAttempt) {
    const Script db = DbQuery(5, 0x200);
    const Script write = WordWrite(0x206, 0x1234);
    // The payload goes out, then the DLE EOT behind it fails: the controller
    // saw the question up to the payload and answers nothing.
    Script cutAtTrailer = CutAt(write, 4, {});
    cutAtTrailer.back().question.resize(2 + 4);
    const Script refused = CutAt(db, 1, {0x10, 0x15});
    struct Case {
        const char *name;
        Script script;
        std::vector<int> failWrites;
        Texts messages;
        Texts lineCalls;
    };
    const Case cases[] = {
        {"wrong reply #3, then clean",
         Join({db, CutAt(write, 3, {0x16, 0x10, 0x04}), db, write}),
         {},
         {"VIDID> DoWrite() wrong reply #3 (r=1)"},
         {"ClearErrors 0", "STX", "STX", "ClearErrors 0", "STX", "STX"}},
        // Attempt 1 stops at its first STX; attempt 2 at its 17th write.
        {"DLE EOT fails on attempt 2", Join({{{{0x02}, {}}}, db, cutAtTrailer, db, write}), {17},
         {"VIDID> ReadDBAddr() Receive() error #1 (r=1)",
          "VIDID> DoWrite() Send() error #4.3 (r=2)"},
         {"ClearErrors 0", "STX", "ClearErrors 0", "STX", "STX", "ClearErrors 0", "STX", "STX"}},
        {"three failures, clean after the first break",
         Join({refused, refused, refused, db, write}),
         {},
         {"VIDID> ReadDBAddr() wrong reply #1", "VIDID> ...Waited for DLE ACK but got 10 15 (r=1)",
          "VIDID> ReadDBAddr() wrong reply #1", "VIDID> ...Waited for DLE ACK but got 10 15 (r=2)",
          "VIDID> ReadDBAddr() wrong reply #1", "VIDID> ...Waited for DLE ACK but got 10 15 (r=3)"},
         {"ClearErrors 0", "STX", "ClearErrors 0", "STX", "ClearErrors 0", "STX", "SetBreak",
          "Sleep 550", "ClearBreak", "ClearErrors 0", "STX", "STX"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        values[1] = 0x1234;
        channel->device->failWrites = c.failWrites;
        channel->Answer(c.script);
        ASSERT_EQ(Call(), NUV_DONE) << ::testing::PrintToString(Messages());
        EXPECT_TRUE(channel->controller->Done());
        EXPECT_EQ(Messages(), c.messages) << "a write logs no count of retries";
        EXPECT_EQ(AttemptTrace(), c.lineCalls);
    }
}

TEST_F(Write, ABitWriteReadsThePresentWordAgainInEveryAttempt) {
    request.bitNumber = 3;
    values[1] = 1;
    const Script db = DbQuery(5, 0x200);
    // Attempt 1: the present-word read fails, nothing of the write goes out.
    // Attempt 2: the word is read and written, the controller refuses the end.
    // Attempt 3: the controller's word has changed meanwhile.
    channel->Answer(Join({db, CutAt(MemoryRead(0x206, {0x00F0}), 1, {0x10, 0x15}),
                          db, MemoryRead(0x206, {0x00F0}),
                          CutAt(WordWrite(0x206, 0x00F8), 5, {0x12, 0x10, 0x04}),
                          db, MemoryRead(0x206, {0x0F00}), WordWrite(0x206, 0x0F08)}));
    ASSERT_EQ(Call(), NUV_DONE) << ::testing::PrintToString(Messages());
    EXPECT_TRUE(channel->controller->Done());
    EXPECT_EQ(Messages(), (Texts{"VIDID> ReadFromToAddr() wrong reply #1 (r=1)",
                                 "VIDID> DoWrite() wrong reply #5 (r=2)"}));
}

// ---- against the controller model -------------------------------------------

TEST_F(Write, AgainstTheModel) {
    struct Case {
        const char *name;
        std::uint32_t db;
        std::int32_t bit;
        std::uint16_t value;    // element 1
        std::uint16_t present;
        std::uint16_t stored;
    };
    const Case cases[] = {
        {"a word", 5, -1, 0x1234, 0xFFFF, 0x1234},
        {"a word of DLE bytes into DB 16", 16, -1, 0x1010, 0x0000, 0x1010},
        {"set bit 3", 5, 3, 1, 0x00F0, 0x00F8},
        {"clear bit 4", 5, 4, 0, 0x00F0, 0x00E0},
        {"set bit 15", 16, 15, 0xFFFF, 0x1010, 0x9010},
        {"clear bit 0", 16, 0, 0, 0x1011, 0x1010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        vidid::sim::Controller &model = channel->Simulate().controller;
        model.DefineDb(5, 0x0200);
        model.DefineDb(16, 0x1010);
        const std::uint16_t start = *model.DbStart(static_cast<std::uint8_t>(c.db));
        const auto address = static_cast<std::uint16_t>(start + 2 * 3);
        model.SetWord(address, c.present);
        model.SetWord(static_cast<std::uint16_t>(address - 2), 0xAAAA);
        model.SetWord(static_cast<std::uint16_t>(address + 2), 0x5555);
        request.dbNumber = c.db;
        request.bitNumber = c.bit;
        values[1] = c.value;
        ASSERT_EQ(Call(), NUV_DONE) << ::testing::PrintToString(Messages());
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(model.Word(address), c.stored);
        EXPECT_EQ(model.Word(static_cast<std::uint16_t>(address - 2)), 0xAAAA);
        EXPECT_EQ(model.Word(static_cast<std::uint16_t>(address + 2)), 0x5555);
    }
}

TEST_F(Write, AgainstTheModelRecoversAfterTheFirstBreak) {
    vidid::sim::Controller &model = channel->Simulate().controller;
    model.DefineDb(5, 0x0200);
    model.faults().FailFirst(3);
    values[1] = 0x4242;
    ASSERT_EQ(Call(), NUV_DONE) << ::testing::PrintToString(Messages());
    EXPECT_EQ(model.Word(0x206), 0x4242);
    EXPECT_EQ(model.counters().breaks, 1U);
    EXPECT_EQ(Messages().size(), 3U);
}

TEST_F(Write, AgainstAFaultyModelASuccessIsStored) {
    std::uint32_t faultsApplied = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SetUp();
        vidid::sim::Controller &model = channel->Simulate().controller;
        model.DefineDb(5, 0x0200);
        model.SetWord(0x206, 0x0F0F);
        model.faults().SetRandom(0.1, seed, 30);
        request.bitNumber = 4;
        values[1] = 1;
        const std::int32_t result = Call();
        faultsApplied += model.faults().applied();
        ASSERT_TRUE(result == NUV_DONE || result == NUV_FAILED) << result;
        if (result == NUV_DONE) {
            EXPECT_EQ(model.Word(0x206), 0x0F1F);
        }
        // Whatever happened, no other bit of the word changed.
        EXPECT_EQ(model.Word(0x206) & ~0x0010, 0x0F0F);
    }
    EXPECT_GT(faultsApplied, 5U);
}

TEST_F(Write, PriorityIsRaisedForTheLoopAndRestored) {
    struct Case {
        const char *name;
        std::vector<std::int32_t> setResults;
        Texts messages;
    };
    const Case cases[] = {
        {"both work", {1, 1}, {}},
        {"raise refused", {0, 1}, {"VIDID> DoWrite() warning! error setting priority"}},
        {"restore refused", {1, 0}, {"VIDID> DoWrite() warning! error resetting priority"}},
        {"both refused", {0, 0},
         {"VIDID> DoWrite() warning! error setting priority",
          "VIDID> DoWrite() warning! error resetting priority"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        values[1] = 0x1234;
        TestPlatform::Get().priority = -1;
        TestPlatform::Get().setPriorityResults = c.setResults;
        channel->Answer(Join({DbQuery(5, 0x200), WordWrite(0x206, 0x1234)}));
        ASSERT_EQ(Call(), NUV_DONE);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(channel->context.savedPriority, -1);
        EXPECT_EQ(TestPlatform::Get().CallsOn("GetThreadPriority"), Texts{"GetThreadPriority -1"});
        EXPECT_EQ(TestPlatform::Get().CallsOn("SetThreadPriority"),
                  (Texts{"SetThreadPriority 15", "SetThreadPriority -1"}));
        // Raised before the first purge, restored after the last byte.
        EXPECT_LT(FirstEvent("SetThreadPriority 15"), FirstEvent("ClearErrors"));
        EXPECT_GT(LastEvent("SetThreadPriority -1"), LastEvent("Write"));
    }
}

}  // namespace
