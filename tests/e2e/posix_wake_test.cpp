// SPDX-License-Identifier: MIT
// The POSIX read on a line that hands a reply over a byte at a time, as a real
// line does: it asks the kernel to wake it only once the piece is there, keeps
// the Win32 time-outs exact whatever the read before it asked for, and gives
// the tty's wake-up settings back at close. (The time-out rules themselves:
// posix_port_test.cpp.)
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "e2e/pty.h"
#include "platform/platform.h"
#include "serial/port.h"

namespace vidid {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Paced {
    const char *name;
    std::uint32_t totalMs;      // the read's total time-out
    std::uint32_t wanted;
    std::uint32_t sent;         // bytes the far end sends, one every 10 ms
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
};

// Reply bytes as a slow line delivers them: 10 ms apart, from 10 ms on.
std::thread SendSlowly(const e2e::Pty &pty, std::uint32_t count) {
    return std::thread([&pty, count] {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::this_thread::sleep_for(10ms);
            const std::uint8_t byte = static_cast<std::uint8_t>(0xA0 + i);
            pty.Write(std::vector<std::uint8_t>{byte});
        }
    });
}

TEST(PosixReadOnASlowLine, TakesEveryByteEndsAsTheTimeOutSaysAndRestoresTheWakeAtClose) {
    // Each read follows one that asked for another count: a wake left at the
    // last count would hold a shorter read until its deadline.
    const Paced cases[] = {
        {"whole reply", 2000, 6, 6, 60ms, 1500ms},
        {"reply that stops halfway", 300, 6, 3, 300ms, 1500ms},
        {"one byte short", 300, 4, 3, 300ms, 1500ms},
        {"long reply", 3000, 40, 40, 400ms, 2500ms},
        {"one byte after a long reply", 3000, 1, 1, 10ms, 1500ms},
        {"two bytes after one", 3000, 2, 2, 20ms, 1500ms},
    };
    e2e::Pty pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    PortDescription port{};
    std::strncpy(port.portName, pty.SlavePath().c_str(), sizeof port.portName - 1);
    port.lineSettings = {9600, 8, 2, 2};
    port.lineControl = 0x0303;
    const platform::Handle handle = OpenCom(port);
    ASSERT_NE(handle, platform::kNoHandle);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &before), 0);

    // Twice over: the second round reads a line known to deliver in parts.
    for (int round = 0; round < 2; ++round) {
        for (const Paced &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round + 1));
            platform::Timeouts timeouts;
            timeouts.readTotalConstant = c.totalMs;
            ASSERT_TRUE(platform::SetTimeouts(handle, timeouts));
            std::vector<std::uint8_t> buffer(c.wanted, 0);
            std::uint32_t got = 0;
            const auto start = Clock::now();
            std::thread farEnd = SendSlowly(pty, c.sent);
            const bool ok = platform::Read(handle, buffer.data(), c.wanted, got);
            const auto elapsed = Clock::now() - start;
            farEnd.join();

            EXPECT_TRUE(ok);
            ASSERT_EQ(got, std::min(c.sent, c.wanted));
            for (std::uint32_t i = 0; i < got; ++i) {
                EXPECT_EQ(buffer[i], 0xA0 + i) << "byte " << i;
            }
            EXPECT_GE(elapsed, c.atLeast);
            EXPECT_LT(elapsed, c.below);
        }
    }
    EXPECT_EQ(ClosePort(handle), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &after), 0);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]) << "VMIN left changed for the next user";
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]) << "VTIME left changed for the next user";
}

}  // namespace
}  // namespace vidid
