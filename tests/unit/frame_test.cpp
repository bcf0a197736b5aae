// SPDX-License-Identifier: MIT
// Paced frame transfer on the test platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "serial/frame.h"
#include "serial/port.h"
#include "support/test_platform.h"

namespace {

using vidid::testing::Device;
using vidid::testing::Hex;
using vidid::testing::TestPlatform;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        TestPlatform::Get().Reset();
        device = &TestPlatform::Get().AddDevice("COM1");
        std::memset(&context, 0, sizeof context);
        context.portHandle = vidid::platform::OpenDevice("COM1");
        device->timeouts.readTotalConstant = 40;
        TestPlatform::Get().events.clear();
    }
    Device *device = nullptr;
    vidid::ChannelContext context;
};

TEST_F(Frame, WithoutAGapSendWritesAtOnceAndNeverReadsTheClock) {
    const std::uint8_t stx = vidid::kStx;
    EXPECT_EQ(vidid::Send(&stx, 1, context), 0);
    EXPECT_EQ(TestPlatform::Get().Texts(), Texts{"Write 02"});
    EXPECT_EQ(TestPlatform::Get().clockReads, 0);
}

TEST_F(Frame, ShortGapSleepIsReportedAndSleptAgain) {
    context.interFrameGap = 20;
    int sleeps = 0;
    TestPlatform::Get().sleepAdvance = [&sleeps](std::uint32_t ms) {
        return ++sleeps == 1 ? 16U : ms;
    };
    const std::uint32_t start = TestPlatform::Get().now;
    const std::uint8_t ack[] = {vidid::kDle, vidid::kAck};
    EXPECT_EQ(vidid::Send(ack, 2, context), 0);
    EXPECT_EQ(TestPlatform::Get().Texts(),
              (Texts{"Sleep 20", "log VIDID> IFG failed (16.000000ms < 20ms)", "Sleep 20",
                     "Write 10 06"}));
    EXPECT_EQ(TestPlatform::Get().messages[0].level, 8);
    EXPECT_EQ(TestPlatform::Get().now - start, 36U) << "measured from the same start mark";
}

TEST_F(Frame, GapIsKeptBeforeEverySendEvenOfNothing) {
    context.interFrameGap = 7;
    std::uint8_t payload[4] = {1, 2};
    EXPECT_EQ(vidid::Send(payload, 0, context), 0);
    EXPECT_EQ(vidid::SendDupDLE(payload, 2, context), 0);
    EXPECT_EQ(TestPlatform::Get().Texts(), (Texts{"Sleep 7", "Write ", "Sleep 7", "Write 01 02"}));
}

TEST_F(Frame, GapWaitSurvivesTheClockWrappingAround) {
    context.interFrameGap = 20;
    TestPlatform::Get().now = 0xFFFFFFF0U;
    const std::uint8_t stx = vidid::kStx;
    EXPECT_EQ(vidid::Send(&stx, 1, context), 0);
    EXPECT_EQ(TestPlatform::Get().CallsOn("Sleep"), Texts{"Sleep 20"});
}

TEST_F(Frame, DupDleDoublesInPlaceAndWritesOnce) {
    struct Case {
        Bytes payload, line;
    };
    const Case cases[] = {
        {{0x01, 0x10, 0x02}, {0x01, 0x10, 0x10, 0x02}},
        {{0x10, 0x10}, {0x10, 0x10, 0x10, 0x10}},
        {{0x01, 0x02, 0x10}, {0x01, 0x02, 0x10, 0x10}},
        {{0x10}, {0x10, 0x10}},
        {{0x02, 0x06, 0x12, 0x34}, {0x02, 0x06, 0x12, 0x34}},
    };
    for (const Case &c : cases) {
        SetUp();
        std::uint8_t buffer[16] = {};
        std::memcpy(buffer, c.payload.data(), c.payload.size());
        EXPECT_EQ(vidid::SendDupDLE(buffer, static_cast<std::int32_t>(c.payload.size()), context), 0);
        EXPECT_EQ(TestPlatform::Get().Texts(), Texts{"Write " + Hex(c.line)}) << Hex(c.payload);
        EXPECT_EQ(Bytes(buffer, buffer + c.line.size()), c.line) << "the buffer keeps the doubled form";
    }
}

TEST_F(Frame, FailedAndShortWritesGiveTwo) {
    std::uint8_t bytes[8] = {0x10, 0x06};
    device->failWrites = {1, 3};
    device->shortWrites = {2, 4};
    EXPECT_EQ(vidid::Send(bytes, 2, context), 2);
    EXPECT_EQ(vidid::Send(bytes, 2, context), 2);
    EXPECT_EQ(vidid::SendDupDLE(bytes, 2, context), 2);
    EXPECT_EQ(vidid::SendDupDLE(bytes, 2, context), 2);
    std::int32_t written = -1;
    device->failWrites = {5};
    EXPECT_EQ(vidid::WritePort(context.portHandle, bytes, 2, written), 7);
    EXPECT_EQ(written, -1) << "a failed write stores no count";
}

TEST_F(Frame, ReceiveTakesExactCountsAcrossReads) {
    device->ArriveAt(0, {0x10});
    device->ArriveAt(30, {0x06, 0x02});
    std::uint8_t buffer[8] = {};
    std::int32_t count = 2;
    EXPECT_EQ(vidid::Receive(buffer, count, context.portHandle), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Hex(buffer, 2), "10 06");
    EXPECT_EQ(device->input.size(), 1U) << "bytes not asked for stay in the port";
}

TEST_F(Frame, ReceiveOfThreeWithTwoArrivingGivesTwoAfterTheTimeOut) {
    device->Arrive({0x16, 0x10});
    std::uint8_t buffer[8] = {};
    std::int32_t count = 3;
    const std::uint32_t start = TestPlatform::Get().now;
    EXPECT_EQ(vidid::Receive(buffer, count, context.portHandle), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(TestPlatform::Get().Texts(), (Texts{"Read 3 -> 16 10", "Read 1 -> "}));
    EXPECT_EQ(TestPlatform::Get().now - start, 80U) << "two reads, each to its 40 ms time-out";
}

TEST_F(Frame, ReceiveOfNothingOrOnAFailingReadFails) {
    std::uint8_t buffer[4] = {};
    std::int32_t count = 0;
    EXPECT_EQ(vidid::Receive(buffer, count, context.portHandle), 2);
    EXPECT_EQ(count, 0);
    device->Arrive({0x02});
    device->failReads = {device->reads + 1};
    count = 1;
    EXPECT_EQ(vidid::Receive(buffer, count, context.portHandle), 2);
    EXPECT_EQ(count, 0);
}

struct DupCase {
    const char *name;
    std::vector<Bytes> pieces;  // each piece arrives 10 ms after the previous
    std::int32_t count;
    int result;
    Bytes payload;   // on success
    Texts reads;     // the reads made, in order
    bool message;    // the duplicated-DLE message
    std::size_t left;  // bytes left in the port
};

TEST_F(Frame, ReceiveDupDleCollapsesPairsAcrossReads) {
    const DupCase cases[] = {
        {"pairs inside one read", {{0x01, 0x10, 0x10, 0x02, 0x10, 0x03}}, 3, 0, {0x01, 0x10, 0x02},
         {"Read 3 -> 01 10 10", "Read 1 -> 02"}, false, 2},
        {"partner in the next read", {{0x01, 0x10}, {0x10}}, 2, 0, {0x01, 0x10},
         {"Read 2 -> 01 10", "Read 1 -> 10"}, false, 0},
        {"partner is not a DLE", {{0x01, 0x10}, {0x03}}, 2, 1, {},
         {"Read 2 -> 01 10", "Read 1 -> 03"}, true, 0},
        {"partner never comes", {{0x01, 0x10}}, 2, 1, {}, {"Read 2 -> 01 10", "Read 1 -> "}, false,
         0},
        {"DLE ETX where payload belongs",
         {{0x00, 0x02, 0x00, 0x70, 0x70, 0x41, 0x05, 0x10, 0x03, 0, 0, 0, 0, 0}}, 13, 1, {},
         {"Read 13 -> 00 02 00 70 70 41 05 10 03 00 00 00 00"}, true, 1},
        {"trailing DLE with the next pair", {{0x10, 0x10, 0x10}, {0x10, 0x07}}, 3, 0,
         {0x10, 0x10, 0x07}, {"Read 3 -> 10 10 10", "Read 2 -> 10 07"}, false, 0},
        {"nothing asked for", {{0x01}}, 0, 1, {}, {"Read 0 -> "}, false, 1},
    };
    for (const DupCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::uint32_t at = 0;
        for (const Bytes &piece : c.pieces) {
            device->ArriveAt(at, piece);
            at += 10;
        }
        std::uint8_t buffer[32];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(vidid::ReceiveDupDLE(buffer, c.count, context.portHandle), c.result);
        EXPECT_EQ(TestPlatform::Get().CallsOn("Read"), c.reads);
        if (c.result == 0) {
            EXPECT_EQ(Bytes(buffer, buffer + c.count), c.payload);
        }
        const Texts expected = c.message
            ? Texts{"VIDID> ReceiveDupDLE() error reading duplicated DLE"} : Texts{};
        EXPECT_EQ(TestPlatform::Get().MessageTexts(), expected);
        EXPECT_EQ(device->input.size(), c.left);
    }
}

TEST_F(Frame, ReceiveDupDleNeverWritesPastCountPlusOne) {
    // Every payload byte a DLE: the partner of a DLE that ends a read lands at most at [count].
    device->Arrive(Bytes(2 * 255, 0x10));
    std::uint8_t buffer[256 + 1];
    buffer[256] = 0xA5;
    EXPECT_EQ(vidid::ReceiveDupDLE(buffer, 255, context.portHandle), 0);
    EXPECT_EQ(buffer[256], 0xA5);
    EXPECT_EQ(Bytes(buffer, buffer + 255), Bytes(255, 0x10));
}

}  // namespace

namespace {

TEST_F(Frame, ALineErrorFailsEitherReceiveWithTheErrorNamed) {
    using namespace vidid::platform;
    struct Case {
        std::uint32_t damage;
        const char *named;
    };
    const Case cases[] = {
        {kLineParity, "parity"},
        {kLineFraming, "framing"},
        {kLineOverrun, "overrun"},
        {kLineParity | kLineOverrun, "parity, overrun"},
        {kLineParity | kLineFraming | kLineOverrun, "parity, framing, overrun"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        SetUp();
        device->damage = c.damage;
        device->damagedBytes = {1, 4};
        device->Arrive({0x10, 0x06, 0x01, 0x02, 0x03});
        std::uint8_t buffer[8] = {};
        std::int32_t count = 2;
        EXPECT_EQ(vidid::Receive(buffer, count, context.portHandle), 2);
        EXPECT_EQ(vidid::ReceiveDupDLE(buffer, 3, context.portHandle), 1);
        const std::vector<vidid::testing::Message> expected = {
            {32, std::string("VIDID> Receive() line error (") + c.named + ")"},
            {32, std::string("VIDID> ReceiveDupDLE() line error (") + c.named + ")"}};
        ASSERT_EQ(TestPlatform::Get().messages.size(), 2U);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(TestPlatform::Get().messages[i].level, expected[i].level);
            EXPECT_EQ(TestPlatform::Get().messages[i].text, expected[i].text);
        }
    }
}

TEST_F(Frame, ErrorsOfInputThePurgeDropsAreForgotten) {
    device->damagedBytes = {0};
    device->Arrive({0x55, 0x55});
    EXPECT_EQ(vidid::PurgeInput(context.portHandle), 0);
    device->Arrive({0x10, 0x06});
    std::uint8_t buffer[2] = {};
    std::int32_t count = 2;
    EXPECT_EQ(vidid::Receive(buffer, count, context.portHandle), 0);
    EXPECT_TRUE(TestPlatform::Get().messages.empty());
}

}  // namespace
