// SPDX-License-Identifier: MIT
// SingleRead and BlockRead through NuvMain: what reaches the value array,
// the attempts with their purges and the break before the third, the raised
// priority, and the refusals before anything goes on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plc/read.h"
#include "host/channel.h"
#include "support/sim_peer.h"
#include "support/test_platform.h"

namespace {

using namespace vidid::testing;
using Texts = std::vector<std::string>;

constexpr std::uint16_t kUntouched = 0xA5A5;

class Read : public ::testing::Test {
protected:
    void SetUp() override {
        TestPlatform::Get().Reset();
        channel = std::make_unique<OpenChannel>();
        std::fill(std::begin(values), std::end(values), kUntouched);
        request.dbNumber = 5;
        request.wordNumber = 3;
        request.bitNumber = -1;
        request.wordCount = 1;
        request.values = values;
    }
    std::int32_t Call(std::uint32_t operation) {
        return vidid::host::Channel(NuvMain, 0, &channel->context).Call(operation, &request);
    }
    static Texts Messages() { return TestPlatform::Get().MessageTexts(); }

    std::unique_ptr<OpenChannel> channel;
    ReadRequest request{};
    std::uint16_t values[260];
};

TEST_F(Read, SingleReadOfAWord) {
    request.wordCount = 7;  // the read asks for one word whatever this held
    channel->Answer(Join({DbQuery(5, 0x200), MemoryRead(0x206, {0x0102})}));
    ASSERT_EQ(Call(NUV_SINGLE_READ), NUV_DONE) << ::testing::PrintToString(Messages());
    EXPECT_TRUE(channel->controller->Done());
    EXPECT_EQ(values[1], 258);
    EXPECT_EQ(values[0], kUntouched);
    EXPECT_EQ(values[2], kUntouched);
    EXPECT_EQ(request.wordCount, 1);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(AttemptTrace(), (Texts{"ClearErrors 0", "STX", "STX"}));
}

TEST_F(Read, SingleReadOfABit) {
    struct Case {
        std::int32_t bit;
        std::uint16_t word;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {8, 0x0100, 1},  {0, 0x0100, 0}, {15, 0x8000, 1},
        {15, 0x7FFF, 0}, {0, 0xFFFF, 1}, {7, 0xFF7F, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("bit " + std::to_string(c.bit) + " of " + std::to_string(c.word));
        SetUp();
        request.bitNumber = c.bit;
        channel->Answer(Join({DbQuery(5, 0x200), MemoryRead(0x206, {c.word})}));
        ASSERT_EQ(Call(NUV_SINGLE_READ), NUV_DONE);
        EXPECT_EQ(values[1], c.expected);
        EXPECT_EQ(values[0], kUntouched);
    }
}

TEST_F(Read, BlockReadStoresTheRunInOrder) {
    for (std::int32_t count : {0, 1, 3, 17, 255}) {
        SCOPED_TRACE(std::to_string(count) + " words");
        SetUp();
        request.wordNumber = 10;
        request.bitNumber = 99;  // a block read never looks at it
        request.wordCount = count;
        std::vector<std::uint16_t> words;
        for (std::int32_t i = 0; i < count; ++i) {
            words.push_back(static_cast<std::uint16_t>(0x1000 + 3 * i));
        }
        // From word 10 of a DB at 0x200: the run starts at 0x214.
        channel->Answer(Join({DbQuery(5, 0x200), MemoryRead(0x214, words)}));
        ASSERT_EQ(Call(NUV_BLOCK_READ), NUV_DONE) << ::testing::PrintToString(Messages());
        EXPECT_TRUE(channel->controller->Done());
        for (std::int32_t i = 0; i < count; ++i) {
            ASSERT_EQ(values[i], words[static_cast<std::size_t>(i)]) << "element " << i;
        }
        EXPECT_EQ(values[count], kUntouched) << "nothing stored past the run";
        EXPECT_EQ(request.wordCount, count);
    }
}

TEST_F(Read, TheWordAddressWrapsAt16Bits) {
    request.wordNumber = 10;
    channel->Answer(Join({DbQuery(5, 0xFFF0), MemoryRead(0x0004, {0xBEEF})}));
    ASSERT_EQ(Call(NUV_SINGLE_READ), NUV_DONE) << ::testing::PrintToString(Messages());
    EXPECT_EQ(values[1], 0xBEEF);
}

TEST_F(Read, RefusedBeforeAnythingGoesOnTheLine) {
    struct Case {
        const char *name;
        std::uint32_t operation;
        bool portOpen;
        std::int32_t bit;
        std::int32_t count;
        Texts messages;
    };
    const std::string single = "VIDID> Single Read() , ret val is 1";
    const std::string block = "VIDID> BlockRead(), ret val is 1";
    const Case cases[] = {
        {"single read, port closed", NUV_SINGLE_READ, false, -1, 1, {single}},
        {"block read, port closed", NUV_BLOCK_READ, false, -1, 3, {block}},
        {"bit 16", NUV_SINGLE_READ, true, 16, 1,
         {"VIDID> DoRead() bit number 16 out of range (-1, 0-15)", single}},
        {"bit -2", NUV_SINGLE_READ, true, -2, 1,
         {"VIDID> DoRead() bit number -2 out of range (-1, 0-15)", single}},
        {"256 words", NUV_BLOCK_READ, true, -1, 256,
         {"VIDID> DoRead() word count 256 out of range (0-255)", block}},
        {"-1 words", NUV_BLOCK_READ, true, -1, -1,
         {"VIDID> DoRead() word count -1 out of range (0-255)", block}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (!c.portOpen) channel->context.portHandle = 0;
        request.bitNumber = c.bit;
        request.wordCount = c.count;
        EXPECT_EQ(Call(c.operation), NUV_REFUSED);
        EXPECT_EQ(Messages(), c.messages);
        for (const Message &m : TestPlatform::Get().messages) EXPECT_EQ(m.level, 8);
        EXPECT_TRUE(TestPlatform::Get().CallsOn("SetThreadPriority").empty());
        EXPECT_TRUE(TestPlatform::Get().CallsOn("GetThreadPriority").empty());
        EXPECT_TRUE(channel->device->line.empty());
        EXPECT_TRUE(TestPlatform::Get().CallsOn("ClearErrors").empty());
        EXPECT_EQ(values[1], kUntouched);
        EXPECT_EQ(request.wordCount, c.count);
    }
}

// The first attempt fails in the DB query or the memory read; the next succeeds.
TEST_F(Read, RecoversOnALaterAttempt) {
    const Script good = Join({DbQuery(5, 0x200), MemoryRead(0x206, {0x4321})});
    const Script dbNoAnswer = {{{0x02}, {0x10}}};  // one byte, then silence
    const Script dbWrongReply3 = CutAt(DbQuery(5, 0x200), 3, {0x16, 0x10, 0x04});
    const Script readWrongReply1 = Join({DbQuery(5, 0x200), {{{0x02}, {0x10, 0x15}}}});
    struct Case {
        const char *name;
        Script script;
        Texts messages;
        Texts lineCalls;
    };
    const Case cases[] = {
        {"silent after one byte, then clean", Join({dbNoAnswer, good}),
         {"VIDID> ReadDBAddr() Receive() error #1 (r=1)", "VIDID> DoRead(), # of retries : 1"},
         {"ClearErrors 0", "STX", "ClearErrors 0", "STX", "STX"}},
        {"wrong reply #3, then clean", Join({dbWrongReply3, good}),
         {"VIDID> ReadDBAddr() wrong reply #3",
          "VIDID> ...Waited for SYN DLE ETX but got 16 10 4 (r=1)",
          "VIDID> DoRead(), # of retries : 1"},
         {"ClearErrors 0", "STX", "ClearErrors 0", "STX", "STX"}},
        {"memory read refused twice, clean after the break",
         Join({readWrongReply1, readWrongReply1, good}),
         {"VIDID> ReadFromToAddr() wrong reply #1 (r=1)",
          "VIDID> ReadFromToAddr() wrong reply #1 (r=2)", "VIDID> DoRead(), # of retries : 2"},
         {"ClearErrors 0", "STX", "STX", "ClearErrors 0", "STX", "STX", "SetBreak", "Sleep 550",
          "ClearBreak", "ClearErrors 0", "STX", "STX"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        channel->Answer(c.script);
        ASSERT_EQ(Call(NUV_SINGLE_READ), NUV_DONE) << ::testing::PrintToString(Messages());
        EXPECT_TRUE(channel->controller->Done());
        EXPECT_EQ(values[1], 0x4321);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(AttemptTrace(), c.lineCalls);
    }
}

TEST_F(Read, ThePurgeDropsWhatAFailedAttemptLeftBehind) {
    // The wrong reply comes with more bytes; the next attempt must not see them.
    const Script script = Join({{{{0x02}, {0x10, 0x15, 0x99, 0x98, 0x97}}},
                                DbQuery(5, 0x200), MemoryRead(0x206, {0x0001})});
    channel->Answer(script);
    ASSERT_EQ(Call(NUV_SINGLE_READ), NUV_DONE) << ::testing::PrintToString(Messages());
    EXPECT_EQ(values[1], 1);
    const Texts purges = TestPlatform::Get().CallsOn("ClearErrors");
    EXPECT_EQ(purges, (Texts{"ClearErrors 0", "ClearErrors 3"}));
    EXPECT_EQ(TestPlatform::Get().CallsOn("Read 512"), Texts{"Read 512 -> 99 98 97"});
}

TEST_F(Read, AFullReceiveBufferOfStaleBytesGoesInOnePurge) {
    // More than Linux's tty layer holds (4 KiB), as a USB adapter hands over
    // after a while with nobody reading.
    channel->device->Arrive(std::vector<std::uint8_t>(6000, 0x55));
    channel->Answer(Join({DbQuery(5, 0x200), MemoryRead(0x206, {0x0102})}));
    ASSERT_EQ(Call(NUV_SINGLE_READ), NUV_DONE) << ::testing::PrintToString(Messages());
    EXPECT_EQ(values[1], 0x0102);
    EXPECT_TRUE(Messages().empty()) << "the first attempt failed on stale bytes";
    EXPECT_EQ(AttemptTrace(), (Texts{"ClearErrors 6000", "STX", "STX"}));
}

TEST_F(Read, ANeverStartedContextWaitsNoGapLongerThanASecond) {
    // A host's block as it may lie in memory before any ColdStart: every
    // field 0xFF, the gap 49.7 days.
    std::memset(&channel->context, 0xFF, sizeof channel->context);
    EXPECT_EQ(Call(NUV_SINGLE_READ), NUV_FAILED);
    const Texts sleeps = TestPlatform::Get().CallsOn("Sleep");
    ASSERT_FALSE(sleeps.empty());
    for (const std::string &sleep : sleeps) {
        EXPECT_LE(std::stoul(sleep.substr(6)), 1000U) << sleep;
    }
    EXPECT_EQ(values[1], kUntouched);
}

TEST_F(Read, SilentControllerFailsAfterFiveAttemptsAndOneBreak) {
    // No one on the line: every attempt ends at the first receive of the DB query.
    ASSERT_EQ(Call(NUV_SINGLE_READ), NUV_FAILED);
    EXPECT_EQ(Messages(), (Texts{"VIDID> ReadDBAddr() Receive() error #1 (r=1)",
                                 "VIDID> ReadDBAddr() Receive() error #1 (r=2)",
                                 "VIDID> ReadDBAddr() Receive() error #1 (r=3)",
                                 "VIDID> ReadDBAddr() Receive() error #1 (r=4)",
                                 "VIDID> ReadDBAddr() Receive() error #1 (r=5)",
                                 "VIDID> DoRead(), # of retries : 4",
                                 "VIDID> Single Read() , ret val is 2"}));
    EXPECT_EQ(AttemptTrace(),
              (Texts{"ClearErrors 0", "STX", "ClearErrors 0", "STX", "SetBreak", "Sleep 550",
                     "ClearBreak", "ClearErrors 0", "STX", "ClearErrors 0", "STX", "ClearErrors 0",
                     "STX"}));
    // Each attempt waits one read time-out of 40 ms; the break holds 550 ms.
    std::vector<std::uint32_t> stxAt;
    std::uint32_t breakAt = 0, breakEnd = 0;
    for (const Event &e : TestPlatform::Get().events) {
        if (e.text == "Write 02") stxAt.push_back(e.time);
        if (e.text == "SetBreak") breakAt = e.time;
        if (e.text == "ClearBreak") breakEnd = e.time;
    }
    EXPECT_EQ(stxAt, (std::vector<std::uint32_t>{0, 40, 630, 670, 710}));
    EXPECT_EQ(breakAt, 80U);
    EXPECT_EQ(breakEnd, 630U);
    EXPECT_EQ(TestPlatform::Get().now, 750U);
    EXPECT_EQ(values[1], kUntouched);
    EXPECT_EQ(TestPlatform::Get().priority, 0) << "the priority must be restored";
}

TEST_F(Read, AFailedReadLeavesTheValuesAsTheyWere) {
    // Every attempt gets its words and then fails at the closing DC2 DLE ETX.
    const Script attempt =
        Join({DbQuery(5, 0x200), CutAt(MemoryRead(0x214, {1, 2, 3}), 7, {0x12, 0x10, 0x04})});
    channel->Answer(Join({attempt, attempt, attempt, attempt, attempt}));
    request.wordNumber = 10;
    request.wordCount = 3;
    ASSERT_EQ(Call(NUV_BLOCK_READ), NUV_FAILED);
    EXPECT_TRUE(channel->controller->Done());
    EXPECT_EQ(values[0], kUntouched);
    EXPECT_EQ(values[1], kUntouched);
    EXPECT_EQ(values[2], kUntouched);
    const Texts messages = Messages();
    ASSERT_EQ(messages.size(), 7U);
    EXPECT_EQ(messages[4], "VIDID> ReadFromToAddr() wrong reply #7 (r=5)");
    EXPECT_EQ(messages[5], "VIDID> DoRead(), # of retries : 4");
    EXPECT_EQ(messages[6], "VIDID> BlockRead(), ret val is 2");
}

TEST_F(Read, PriorityIsRaisedForTheLoopAndRestored) {
    struct Case {
        const char *name;
        std::vector<std::int32_t> setResults;  // raise, restore
        Texts messages;
    };
    const Case cases[] = {
        {"both work", {1, 1}, {}},
        {"raise refused", {0, 1}, {"VIDID> DoRead() warning! error setting priority, rc 0"}},
        {"raise refused with 7", {7, 1}, {"VIDID> DoRead() warning! error setting priority, rc 7"}},
        {"restore refused", {1, 0}, {"VIDID> DoRead() warning! error resetting priority"}},
        {"both refused", {0, 0},
         {"VIDID> DoRead() warning! error setting priority, rc 0",
          "VIDID> DoRead() warning! error resetting priority"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        TestPlatform::Get().priority = 2;
        TestPlatform::Get().setPriorityResults = c.setResults;
        channel->Answer(Join({DbQuery(5, 0x200), MemoryRead(0x206, {0x0102})}));
        ASSERT_EQ(Call(NUV_SINGLE_READ), NUV_DONE);
        EXPECT_EQ(values[1], 258);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(channel->context.savedPriority, 2);
        EXPECT_EQ(TestPlatform::Get().CallsOn("GetThreadPriority"), Texts{"GetThreadPriority 2"});
        EXPECT_EQ(TestPlatform::Get().CallsOn("SetThreadPriority"),
                  (Texts{"SetThreadPriority 15", "SetThreadPriority 2"}));
        // Raised before the first purge, restored after the last byte.
        EXPECT_LT(FirstEvent("SetThreadPriority 15"), FirstEvent("ClearErrors"));
        EXPECT_GT(LastEvent("SetThreadPriority 2"), LastEvent("Write"));
    }
}

// ---- against the controller model -------------------------------------------

// Memory full of a pattern with DLE bytes in it, two DBs, one of them DB 16
// at an address with DLE bytes.
vidid::sim::Controller &Model(OpenChannel &channel) {
    vidid::sim::Controller &model = channel.Simulate().controller;
    for (std::uint32_t a = 0; a < 0x10000; a += 2) {
        model.SetWord(static_cast<std::uint16_t>(a),
                      static_cast<std::uint16_t>(a * 0x0808 + 0x1010));
    }
    model.DefineDb(5, 0x0200);
    model.DefineDb(16, 0x1010);
    model.DefineDb(200, 0xFFF0);
    return model;
}

TEST_F(Read, AgainstTheModel) {
    struct Case {
        const char *name;
        std::uint32_t operation;
        std::uint32_t db;
        std::uint32_t word;
        std::int32_t bit;
        std::int32_t count;
    };
    const Case cases[] = {
        {"a word", NUV_SINGLE_READ, 5, 3, -1, 1},
        {"a word of DB 16", NUV_SINGLE_READ, 16, 8, -1, 1},
        {"bit 4", NUV_SINGLE_READ, 5, 3, 4, 1},
        {"bit 12", NUV_SINGLE_READ, 16, 1, 12, 1},
        {"a block of 1", NUV_BLOCK_READ, 5, 0, -1, 1},
        {"a block of 2", NUV_BLOCK_READ, 16, 7, -1, 2},
        {"a block of 64", NUV_BLOCK_READ, 5, 100, -1, 64},
        {"a block of 255", NUV_BLOCK_READ, 16, 0, -1, 255},
        {"a block across the top of memory", NUV_BLOCK_READ, 200, 4, -1, 10},
        {"an empty block", NUV_BLOCK_READ, 5, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const vidid::sim::Controller &model = Model(*channel);
        request.dbNumber = c.db;
        request.wordNumber = c.word;
        request.bitNumber = c.bit;
        request.wordCount = c.count;
        ASSERT_EQ(Call(c.operation), NUV_DONE) << ::testing::PrintToString(Messages());
        EXPECT_TRUE(Messages().empty()) << ::testing::PrintToString(Messages());
        const auto start = *model.DbStart(static_cast<std::uint8_t>(c.db));
        const auto address = [&](std::int32_t i) {
            return static_cast<std::uint16_t>(start + 2 * (c.word + static_cast<std::uint32_t>(i)));
        };
        if (c.operation == NUV_SINGLE_READ) {
            const std::uint16_t word = model.Word(address(0));
            EXPECT_EQ(values[1], c.bit < 0 ? word : (word >> c.bit) & 1);
            EXPECT_EQ(values[0], kUntouched);
        } else {
            for (std::int32_t i = 0; i < c.count; ++i) {
                ASSERT_EQ(values[i], model.Word(address(i))) << "element " << i;
            }
            EXPECT_EQ(values[c.count], kUntouched);
        }
    }
}

TEST_F(Read, AgainstTheModelRecoversAfterTheBreak) {
    vidid::sim::Controller &model = Model(*channel);
    model.faults().FailFirst(2);  // silent through attempts 1 and 2
    request.wordCount = 20;
    ASSERT_EQ(Call(NUV_BLOCK_READ), NUV_DONE) << ::testing::PrintToString(Messages());
    EXPECT_EQ(Messages(), (Texts{"VIDID> ReadDBAddr() Receive() error #1 (r=1)",
                                 "VIDID> ReadDBAddr() Receive() error #1 (r=2)",
                                 "VIDID> DoRead(), # of retries : 2"}));
    EXPECT_EQ(model.counters().breaks, 1U);
    for (std::int32_t i = 0; i < 20; ++i) {
        ASSERT_EQ(values[i], model.Word(static_cast<std::uint16_t>(0x206 + 2 * i)));
    }
}

TEST_F(Read, AgainstTheModelAnUnknownDbFails) {
    Model(*channel);
    request.dbNumber = 6;
    ASSERT_EQ(Call(NUV_SINGLE_READ), NUV_FAILED);
    const Texts messages = Messages();
    ASSERT_EQ(messages.size(), 7U);
    EXPECT_EQ(messages[0], "VIDID> ReadDBAddr() wrong reply(0) #5 (r=1)");
    EXPECT_EQ(messages[4], "VIDID> ReadDBAddr() wrong reply(0) #5 (r=5)");
    EXPECT_EQ(values[1], kUntouched);
}

TEST_F(Read, AgainstAFaultyModelValuesAreRightOrUntouched) {
    std::uint32_t faultsApplied = 0, failures = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        SetUp();
        vidid::sim::Controller &model = Model(*channel);
        model.faults().SetRandom(0.08, seed, 30);
        request.dbNumber = 16;
        request.wordCount = 40;
        const std::int32_t result = Call(NUV_BLOCK_READ);
        faultsApplied += model.faults().applied();
        if (result == NUV_DONE) {
            for (std::int32_t i = 0; i < 40; ++i) {
                ASSERT_EQ(values[i], model.Word(static_cast<std::uint16_t>(0x1016 + 2 * i)));
            }
        } else {
            ++failures;
            ASSERT_EQ(result, NUV_FAILED);
            for (std::int32_t i = 0; i < 40; ++i) {
                ASSERT_EQ(values[i], kUntouched) << "element " << i;
            }
        }
    }
    EXPECT_GT(faultsApplied, 10U) << "the faults must have reached the driver";
    EXPECT_LT(failures, 10U) << "five attempts ride out most faults";
}

TEST_F(Read, UnpackValues) {
    const std::uint8_t data[] = {0x12, 0x34, 0x80, 0x01, 0x00, 0x10};
    request.bitNumber = -1;
    EXPECT_EQ(vidid::UnpackValues(request, data, NUV_SINGLE_READ), 0);
    EXPECT_EQ(values[0], kUntouched);
    EXPECT_EQ(values[1], 0x1234);
    request.bitNumber = 4;
    vidid::UnpackValues(request, data, NUV_SINGLE_READ);
    EXPECT_EQ(values[1], 1);
    request.wordCount = 3;
    EXPECT_EQ(vidid::UnpackValues(request, data, NUV_BLOCK_READ), 0);
    EXPECT_EQ(values[0], 0x1234);
    EXPECT_EQ(values[1], 0x8001);
    EXPECT_EQ(values[2], 0x0010);
    EXPECT_EQ(values[3], kUntouched);
}

}  // namespace
