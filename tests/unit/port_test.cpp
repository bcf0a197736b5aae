// SPDX-License-Identifier: MIT
// Port setup and line control on the test platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "serial/port.h"
#include "support/test_platform.h"

namespace {

using vidid::testing::Device;
using vidid::testing::TestPlatform;
using Texts = std::vector<std::string>;

class Port : public ::testing::Test {
protected:
    void SetUp() override {
        TestPlatform::Get().Reset();
        device = &TestPlatform::Get().AddDevice("COM1");
    }
    static vidid::PortDescription Description(const char *name, std::uint16_t control = 0x0303) {
        vidid::PortDescription port{};
        std::strncpy(port.portName, name, sizeof port.portName - 1);
        port.lineSettings = LineSettings{9600, 8, 2, 2};
        port.lineControl = control;
        return port;
    }
    // Opens COM1 and forgets what the open did.
    vidid::platform::Handle OpenQuietly() {
        const vidid::platform::Handle handle = vidid::OpenCom(Description("COM1"));
        TestPlatform::Get().events.clear();
        TestPlatform::Get().messages.clear();
        return handle;
    }
    Device *device = nullptr;
};

TEST_F(Port, OpenConfiguresInTheFixedOrder) {
    const vidid::PortDescription port = Description("COM1");
    const vidid::platform::Handle handle = vidid::OpenCom(port);
    ASSERT_NE(handle, 0U);
    EXPECT_EQ(TestPlatform::Get().Texts(),
              (Texts{"OpenDevice COM1", "GetLineConfig", "SetTimeouts 0,0,1000,0,0",
                     "SetLineConfig 9600,8,2,2 dtr 1 rts 1", "SetQueueSizes 1200,1200",
                     "log VIDID> OpenCom() exited OK, file handle " + std::to_string(handle)}));
    EXPECT_EQ(TestPlatform::Get().messages[0].level, 8);
    EXPECT_TRUE(device->open);
}

TEST_F(Port, ConfigurationFieldsAreSetAndTheRestKept) {
    device->config.txContinueOnXoff = true;
    device->config.xonLim = 77;
    device->config.xoffChar = 0x13;
    device->config.outX = true;
    device->config.abortOnError = true;
    device->config.errorCharOn = true;
    device->config.outxCtsFlow = true;
    device->config.reservedBits = 0x155;
    vidid::PortDescription port = Description("COM1");
    port.lineSettings = LineSettings{19200, 0x0107, 0x0100, 0x0203};  // only low bytes count
    ASSERT_NE(vidid::OpenCom(port), 0U);
    const vidid::platform::LineConfig &c = device->config;
    EXPECT_EQ(c.baudRate, 19200U);
    EXPECT_EQ(c.byteSize, 7);
    EXPECT_EQ(c.stopBits, 0);
    EXPECT_EQ(c.parity, 3);
    EXPECT_TRUE(c.binary);
    EXPECT_TRUE(c.parityCheck);
    EXPECT_FALSE(c.outxCtsFlow || c.outxDsrFlow || c.dsrSensitivity || c.outX || c.inX ||
                 c.errorCharOn || c.discardNull || c.abortOnError);
    EXPECT_EQ(static_cast<unsigned char>(c.errorChar), 0xFC);
    EXPECT_TRUE(c.txContinueOnXoff);
    EXPECT_EQ(c.xonLim, 77);
    EXPECT_EQ(c.xoffChar, 0x13);
    EXPECT_EQ(c.reservedBits, 0x155U);
}

struct OpenFailure {
    const char *name;
    void (*script)(Device &);
    int code;
    Texts calls;  // after OpenDevice
};

TEST_F(Port, EachFailingStepGivesItsCodeAndClosesTheHandle) {
    const OpenFailure cases[] = {
        {"missing device", [](Device &d) { d.failOpen = true; }, 1, {}},
        {"configuration unreadable", [](Device &d) { d.failGetConfig = true; }, 4,
         {"GetLineConfig", "CloseDevice"}},
        {"time-outs refused", [](Device &d) { d.failSetTimeouts = true; }, 1,
         {"GetLineConfig", "SetTimeouts 0,0,1000,0,0", "CloseDevice"}},
        {"configuration refused", [](Device &d) { d.failSetConfig = true; }, 5,
         {"GetLineConfig", "SetTimeouts 0,0,1000,0,0", "SetLineConfig 9600,8,2,2 dtr 1 rts 1",
          "CloseDevice"}},
    };
    for (const OpenFailure &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script(*device);
        vidid::platform::Handle handle = 0;
        EXPECT_EQ(vidid::OpenPort("COM1", LineSettings{9600, 8, 2, 2}, 0x0303, handle), c.code);
        Texts expected{"OpenDevice COM1"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(TestPlatform::Get().Texts(), expected);
        EXPECT_FALSE(device->open) << "a failed open must leave nothing open";
        EXPECT_EQ(vidid::OpenCom(Description("COM1")), 0U);
        EXPECT_EQ(TestPlatform::Get().messages.back().text, "VIDID> OpenCom() exited with error");
        EXPECT_EQ(TestPlatform::Get().messages.back().level, 32);
    }
}

TEST_F(Port, RefusedQueueSizesDoNotFailTheOpen) {
    device->failQueueSizes = true;
    EXPECT_NE(vidid::OpenCom(Description("COM1")), 0U);
}

TEST_F(Port, NulOpensWithoutAnyConfigurationButLowerCaseIsNotSpecial) {
    TestPlatform::Get().AddDevice("NUL").serial = false;
    TestPlatform::Get().AddDevice("nul").serial = false;
    const vidid::platform::Handle handle = vidid::OpenCom(Description("NUL"));
    ASSERT_NE(handle, 0U);
    EXPECT_EQ(TestPlatform::Get().Texts(),
              (Texts{"OpenDevice NUL",
                     "log VIDID> OpenCom() exited OK, file handle " + std::to_string(handle)}));
    TestPlatform::Get().events.clear();
    EXPECT_EQ(vidid::OpenCom(Description("nul")), 0U);
    EXPECT_EQ(TestPlatform::Get().Texts(),
              (Texts{"OpenDevice nul", "GetLineConfig", "CloseDevice",
                     "log VIDID> OpenCom() exited with error"}));
}

TEST_F(Port, NameFillingAllTwelveBytesIsRefusedLikeAMissingDevice) {
    vidid::PortDescription port = Description("COM1");
    std::memset(port.portName, 'A', sizeof port.portName);  // no terminator
    EXPECT_EQ(vidid::OpenCom(port), 0U);
    EXPECT_EQ(TestPlatform::Get().Texts(), Texts{"log VIDID> OpenCom() exited with error"});
}

TEST(LineControl, MasksAreTestedInOrder) {
    struct Case {
        std::uint16_t control;
        std::uint8_t dtr, rts;
    };
    const Case cases[] = {
        {0x0303, 1, 1}, {0x0000, 0, 0}, {0x8000, 2, 0}, {0x9000, 2, 2},
        {0x2000, 0, 3}, {0x8101, 1, 0}, {0x3202, 0, 1}, {0x0100, 1, 0},
        {0x0200, 0, 1}, {0x4C00, 0, 0},  // bits outside the masks do nothing
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vidid::DtrMode(c.control), c.dtr) << std::hex << "lineControl 0x" << c.control;
        EXPECT_EQ(vidid::RtsMode(c.control), c.rts) << std::hex << "lineControl 0x" << c.control;
    }
}

TEST_F(Port, ReadTimeoutArithmetic) {
    const vidid::platform::Handle handle = OpenQuietly();
    EXPECT_EQ(vidid::SetReadTimeout(handle, 4), 100) << "a fresh port has 1000 ms";
    EXPECT_EQ(device->timeouts.readTotalConstant, 40U);

    TestPlatform::Get().events.clear();
    EXPECT_EQ(vidid::SetReadTimeout(handle, 4), 4);
    EXPECT_EQ(TestPlatform::Get().Texts(), Texts{"GetTimeouts"}) << "same value must write nothing";

    device->timeouts.readTotalConstant = 15;
    device->timeouts.readInterval = 3;
    EXPECT_EQ(vidid::SetReadTimeout(handle, 2), 1) << "15 ms reads back truncated";
    EXPECT_EQ(device->timeouts.readTotalConstant, 20U);
    EXPECT_EQ(device->timeouts.readInterval, 3U) << "the other time-outs stay as read";

    EXPECT_EQ(vidid::SetReadTimeout(handle, 0xFFFFFFFFU), 2);
    EXPECT_EQ(device->timeouts.readTotalConstant, 0xFFFFFFFFU) << "clamped, not wrapped";

    device->failSetTimeouts = true;
    EXPECT_EQ(vidid::SetReadTimeout(handle, 7), 0);
    device->failGetTimeouts = true;
    EXPECT_EQ(vidid::SetReadTimeout(handle, 7), 0);
}

TEST_F(Port, PurgeWithNothingWaitingReadsNothing) {
    const vidid::platform::Handle handle = OpenQuietly();
    EXPECT_EQ(vidid::PurgeInput(handle), 0);
    EXPECT_EQ(TestPlatform::Get().Texts(), Texts{"ClearErrors 0"});
}

TEST_F(Port, PurgeDropsWaitingBytesAtFiftyMillisecondsAndRestores) {
    const vidid::platform::Handle handle = OpenQuietly();
    vidid::SetReadTimeout(handle, 4);
    TestPlatform::Get().events.clear();
    device->Arrive(std::vector<std::uint8_t>(1000, 0x55));
    const std::uint32_t start = TestPlatform::Get().now;
    EXPECT_EQ(vidid::PurgeInput(handle), 0);
    const Texts calls = TestPlatform::Get().Texts();
    ASSERT_EQ(calls.size(), 7U);
    EXPECT_EQ(calls[0], "ClearErrors 1000");
    EXPECT_EQ(calls[1], "GetTimeouts");
    EXPECT_EQ(calls[2], "SetTimeouts 0,0,50,0,0");
    EXPECT_EQ(calls[3].substr(0, 11), "Read 512 ->");
    EXPECT_EQ(calls[4].substr(0, 11), "Read 512 ->");
    EXPECT_EQ(std::count(calls[4].begin(), calls[4].end(), ' '), 3 + 487)
        << "the second read brings the other 488 bytes";
    EXPECT_EQ(calls[5], "GetTimeouts");
    EXPECT_EQ(calls[6], "SetTimeouts 0,0,40,0,0");
    EXPECT_EQ(TestPlatform::Get().now - start, 50U) << "the short read waits the 50 ms";
    EXPECT_TRUE(device->input.empty());
    EXPECT_EQ(device->timeouts.readTotalConstant, 40U);
}

TEST_F(Port, PurgeOfALineThatNeverStopsEndsWithin200Ms) {
    // 512 bytes every `every` ms, for twice the bound: each read fills, the
    // slower just within its 50 ms.
    for (const std::uint32_t every : {10U, 49U}) {
        SCOPED_TRACE("512 bytes every " + std::to_string(every) + " ms");
        SetUp();
        const vidid::platform::Handle handle = OpenQuietly();
        const std::uint32_t start = TestPlatform::Get().now;
        for (std::uint32_t at = start; at < start + 400; at += every) {
            device->ArriveAt(at, std::vector<std::uint8_t>(512, 0x55));
        }
        EXPECT_EQ(vidid::PurgeInput(handle), 0);
        EXPECT_LE(TestPlatform::Get().now - start, 200U);
        EXPECT_FALSE(device->input.empty()) << "the flood was read to its end";
        EXPECT_EQ(device->timeouts.readTotalConstant, 1000U) << "the time-out was not put back";
    }
}

TEST_F(Port, PurgeDropsAllThatWaitsHoweverMuch) {
    // More than any receive buffer holds, there at once: one purge takes it all.
    const vidid::platform::Handle handle = OpenQuietly();
    device->Arrive(std::vector<std::uint8_t>(100000, 0x55));
    const std::uint32_t start = TestPlatform::Get().now;
    EXPECT_EQ(vidid::PurgeInput(handle), 0);
    EXPECT_TRUE(device->input.empty());
    EXPECT_EQ(TestPlatform::Get().now - start, 50U) << "only the last, short read waits";
}

TEST_F(Port, PurgeFailures) {
    const vidid::platform::Handle handle = OpenQuietly();

    // A failed status query still drains; successful reads give 0.
    device->failClearErrors = true;
    device->Arrive({1, 2, 3});
    EXPECT_EQ(vidid::PurgeInput(handle), 0);
    EXPECT_TRUE(device->input.empty());
    device->failClearErrors = false;

    // A failing read stops the purge, which still restores the time-out.
    device->Arrive({1, 2, 3});
    device->failReads = {device->reads + 1};
    EXPECT_EQ(vidid::PurgeInput(handle), 1);
    EXPECT_EQ(device->timeouts.readTotalConstant, 1000U);

    // Below 10 ms the previous time-out reads as 0 and is not put back.
    device->timeouts.readTotalConstant = 5;
    device->Arrive({1});
    EXPECT_EQ(vidid::PurgeInput(handle), 0);
    EXPECT_EQ(device->timeouts.readTotalConstant, 50U);
}

TEST_F(Port, BreakHoldsTheLineForTheWholeTimeAndNeverFails) {
    const vidid::platform::Handle handle = OpenQuietly();
    const std::uint32_t start = TestPlatform::Get().now;
    EXPECT_EQ(vidid::SendBreak(550, handle), 0);
    EXPECT_EQ(TestPlatform::Get().Texts(), (Texts{"SetBreak", "Sleep 550", "ClearBreak"}));
    EXPECT_EQ(TestPlatform::Get().now - start, 550U);
    device->failBreak = true;
    EXPECT_EQ(vidid::SendBreak(10, handle), 0);
}

TEST_F(Port, CloseReportsTheFailure) {
    const vidid::platform::Handle handle = OpenQuietly();
    device->failClose = true;
    EXPECT_EQ(vidid::ClosePort(handle), 7);
    EXPECT_TRUE(device->open);
    device->failClose = false;
    EXPECT_EQ(vidid::ClosePort(handle), 0);
    EXPECT_FALSE(device->open);
}

}  // namespace
