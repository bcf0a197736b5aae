// SPDX-License-Identifier: MIT
// A driver set to another line than the controller's port: the port's
// receiver drops every character, so the controller never answers, each read
// and write fails after its attempts, and no value moves either way. Here the
// test platform sees both ends whole, so the settings a pty cannot carry
// (parity none for even, 7 data bits) are covered too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/channel.h"
#include "support/sim_peer.h"
#include "support/test_platform.h"

namespace {

using namespace vidid::testing;

constexpr std::uint16_t kUntouched = 0xA5A5;
constexpr std::uint16_t kHeld = 0x1234;     // DB 5 word 3 in the controller
constexpr std::uint16_t kWritten = 0x0BEE;  // what a write tries to put there

// A controller on 9600 baud 8E2 holding DB 5 at 0x0200, and a channel that
// ColdStart set to the given line.
class ControllerOn8E2 {
public:
    explicit ControllerOn8E2(const LineSettings &driver) {
        TestPlatform::Get().Reset();
        TestPlatform::Get().AddDevice("COM1").peer = &peer_;
        peer_.line = PortLine{};
        peer_.controller.DefineDb(5, 0x0200);
        peer_.controller.SetWord(0x0206, kHeld);
        started_ = channel_.ColdStart("COM1", 4, driver) == NUV_DONE;
    }
    bool started() const { return started_; }
    const vidid::host::Channel &channel() const { return channel_; }
    const vidid::sim::Controller &controller() const { return peer_.controller; }

private:
    SimPeer peer_;
    vidid::host::Channel channel_{NuvMain, 0};
    bool started_ = false;
};

TEST(WrongLine, FailsEveryReadAndWriteAndMovesNoValueWhileTheControllersLineWorks) {
    struct Case {
        const char *name;
        LineSettings driver;
        bool fits;
    };
    const Case cases[] = {
        {"the controller's line", {9600, 8, 2, 2}, true},
        {"parity none for even", {9600, 8, 2, 0}, false},
        {"7 data bits", {9600, 7, 2, 2}, false},
        {"odd parity for even", {9600, 8, 2, 1}, false},
        {"one stop bit", {9600, 8, 0, 2}, false},
        {"another speed", {19200, 8, 2, 2}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControllerOn8E2 line(c.driver);
        ASSERT_TRUE(line.started());
        std::uint16_t values[2] = {kUntouched, kUntouched};
        const std::int32_t read = line.channel().Read(NUV_SINGLE_READ, 5, 3, -1, 1, values);
        const std::int32_t write = line.channel().Write(5, 3, -1, kWritten);
        const vidid::sim::Counters &counters = line.controller().counters();
        if (c.fits) {
            EXPECT_EQ(read, NUV_DONE);
            EXPECT_EQ(values[1], kHeld);
            EXPECT_EQ(write, NUV_DONE);
            EXPECT_EQ(line.controller().Word(0x0206), kWritten);
            EXPECT_EQ(counters.damaged, 0U);
            continue;
        }
        EXPECT_EQ(read, NUV_FAILED);
        const std::vector<std::string> messages = TestPlatform::Get().MessageTexts();
        EXPECT_NE(std::find(messages.begin(), messages.end(),
                            "VIDID> ReadDBAddr() Receive() error #1 (r=5)"),
                  messages.end())
            << "not the silence of a controller that drops what it hears";
        EXPECT_EQ(values[0], kUntouched);
        EXPECT_EQ(values[1], kUntouched) << "a read that failed stored a value";
        EXPECT_EQ(write, NUV_FAILED);
        EXPECT_EQ(line.controller().Word(0x0206), kHeld) << "a write that failed stored its word";
        EXPECT_GT(counters.damaged, 0U);
        EXPECT_EQ(counters.opened, 0U) << "a damaged STX opened a dialogue";
    }
}

}  // namespace
