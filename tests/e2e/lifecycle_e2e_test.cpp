// SPDX-License-Identifier: MIT
// Starting, restarting, closing and reopening a channel on a real pty, with
// the driver's objects on the POSIX backend.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "e2e/log_capture.h"
#include "e2e/pty.h"
#include "host/channel.h"
#include "host/working_folder.h"
#include "platform/platform.h"

namespace vidid {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using vidid::e2e::Capture;
using vidid::e2e::Logged;
using vidid::e2e::logged;

// The line is reached through a short link in a fresh working directory, so
// the port name fits its 11 characters whatever the pty's number, and no
// initialisation file is found unless a test writes one.
constexpr const char *kPortName = "./line";

class PtyChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        ASSERT_TRUE(folder.Ok() && folder.Link("line", pty.SlavePath()));
        std::memset(&first, 0, sizeof first);
        std::memset(&second, 0, sizeof second);
        logged.clear();
        NuvSetLogSink(Capture);
    }
    void TearDown() override {
        for (ChannelContext *context : {&first, &second}) {
            if (context->portHandle != 0) Call(*context, NUV_CLOSE_COM);
        }
        NuvSetLogSink(nullptr);
    }

    // The driver linked into this test, on the caller's context, channel 3.
    static std::int32_t Call(ChannelContext &context, std::uint32_t operation,
                             void *params = nullptr) {
        return host::Channel(NuvMain, 3, &context).Call(operation, params);
    }
    static std::int32_t ColdStart(ChannelContext &context, bool openNow,
                                  LineSettings settings = {9600, 8, 2, 0}) {
        return host::Channel(NuvMain, 3, &context).ColdStart(kPortName, 7, settings, openNow);
    }
    // True once the tty holds input, without taking it.
    bool InputArrived() const {
        pollfd ready{pty.Slave(), POLLIN, 0};
        return ::poll(&ready, 1, 2000) == 1;
    }
    // One read of up to count bytes on the driver's port, and how long it took.
    static std::vector<std::uint8_t> ReadPort(const ChannelContext &context, std::uint32_t count,
                                              std::chrono::milliseconds &took) {
        std::vector<std::uint8_t> bytes(count);
        std::uint32_t got = 0;
        const auto start = Clock::now();
        EXPECT_TRUE(platform::Read(context.portHandle, bytes.data(), count, got));
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        bytes.resize(got);
        return bytes;
    }

    e2e::Pty pty;
    host::WorkingFolder folder{"vidid-lc-e2e"};
    ChannelContext first{}, second{};
};

TEST_F(PtyChannel, ColdStartReadsTheFileOpensAndPurges) {
    std::ofstream("VIDID03.INT") << "IFG = 5\n";
    ASSERT_TRUE(pty.Write(std::vector<std::uint8_t>{0x10, 0x02, 0x03, 0x16}));
    ASSERT_TRUE(InputArrived()) << "the old bytes never reached the tty";

    ASSERT_EQ(ColdStart(first, true), 0);
    ASSERT_NE(first.portHandle, 0U);
    EXPECT_EQ(first.interFrameGap, 5U);
    const std::string handle = std::to_string(first.portHandle);
    EXPECT_EQ(logged, (std::vector<Logged>{
                          {8, "VIDID> ReadInitFile() Inter Frame Gap = 5"},
                          {8, "VIDID> OpenCom() exited OK, file handle " + handle},
                          {8, "VIDID> ColdStart() port ./line opened, file handle " + handle}}));

    ASSERT_TRUE(pty.Write(std::vector<std::uint8_t>{0x55}));
    std::chrono::milliseconds took{};
    EXPECT_EQ(ReadPort(first, 8, took), std::vector<std::uint8_t>{0x55})
        << "input waiting before ColdStart was not purged";
}

TEST_F(PtyChannel, ColdStartLeavesThePortDroppingDamagedBytes) {
    // Linux would otherwise hand a byte with a parity or framing error, or a
    // break, to the driver as a valid 0x00.
    ASSERT_EQ(ColdStart(first, true, {9600, 8, 2, 2}), 0);
    termios line{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &line), 0);
    EXPECT_EQ(line.c_iflag & (INPCK | IGNPAR | IGNBRK), INPCK | IGNPAR | IGNBRK)
        << "parity checked, damaged bytes and breaks dropped";
    EXPECT_EQ(line.c_iflag & (PARMRK | BRKINT | ISTRIP), 0U)
        << "no marks in the data, no signal on a break, all eight bits kept";
}

// A wrong device, or a controller stuck sending, keeps the line full: every
// attempt's purge must still end, so the read fails within its bound.
TEST_F(PtyChannel, AReadAgainstALineThatNeverStopsSendingEndsWithTwo) {
    ASSERT_EQ(ColdStart(first, true), 0);
    std::atomic<bool> reading{true};
    std::thread babbler([&] {
        const std::vector<std::uint8_t> noise(4096, 0x55);
        const auto stop = Clock::now() + std::chrono::seconds(20);
        while (reading && Clock::now() < stop) {
            if (::write(pty.Master(), noise.data(), noise.size()) < 0) {
                pollfd ready{pty.Master(), POLLOUT, 0};
                ::poll(&ready, 1, 10);
            }
        }
    });
    std::uint16_t values[2] = {0xA5A5, 0xA5A5};
    ReadRequest request{};
    request.dbNumber = 5;
    request.bitNumber = -1;
    request.wordCount = 1;
    request.values = values;
    const auto start = Clock::now();
    const std::int32_t result = Call(first, NUV_SINGLE_READ, &request);
    const auto took = Clock::now() - start;
    reading = false;
    babbler.join();
    EXPECT_EQ(result, NUV_FAILED);
    EXPECT_EQ(values[1], 0xA5A5);
    // Five bounded purges, five wrong replies and one break: well under 5 s.
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(PtyChannel, ASecondChannelOnTheSameDeviceIsRefused) {
    ASSERT_EQ(ColdStart(first, true), 0);
    logged.clear();
    EXPECT_EQ(ColdStart(second, true), 1);
    EXPECT_EQ(second.portHandle, 0U);
    EXPECT_EQ(logged, (std::vector<Logged>{{32, "VIDID> OpenCom() exited with error"},
                                           {8, "VIDID> ColdStart() unable to open ./line port"}}));

    ASSERT_TRUE(pty.Write(std::vector<std::uint8_t>{0x06}));
    std::chrono::milliseconds took{};
    EXPECT_EQ(ReadPort(first, 1, took), std::vector<std::uint8_t>{0x06})
        << "the refused open disturbed the first channel";
}

TEST_F(PtyChannel, WarmStartHoldsTheBreakForTwoSeconds) {
    ASSERT_EQ(ColdStart(first, true), 0);
    logged.clear();
    const auto start = Clock::now();
    EXPECT_EQ(Call(first, NUV_WARM_START), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1990ms);
    EXPECT_LT(took, 5000ms);
    EXPECT_EQ(logged, (std::vector<Logged>{{8, "VIDID> WarmStart()"}}));
    EXPECT_NE(first.portHandle, 0U) << "the port must stay open";
}

TEST_F(PtyChannel, CloseComThenReOpenComRestoresTheStoredSettings) {
    ASSERT_EQ(ColdStart(first, true, LineSettings{4800, 8, 2, 0}), 0);
    logged.clear();
    ASSERT_EQ(Call(first, NUV_CLOSE_COM), 0);
    EXPECT_EQ(first.portHandle, 0U);
    EXPECT_EQ(logged, (std::vector<Logged>{{8, "VIDID> CloseCom() exited 0"}}));

    // Someone else changes the line while the channel is closed.
    termios other{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &other), 0);
    ::cfsetospeed(&other, B9600);
    ::cfsetispeed(&other, B9600);
    other.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    ASSERT_EQ(::tcsetattr(pty.Slave(), TCSANOW, &other), 0);

    logged.clear();
    ASSERT_EQ(Call(first, NUV_REOPEN_COM), 0);
    ASSERT_NE(first.portHandle, 0U);
    EXPECT_EQ(logged,
              (std::vector<Logged>{
                  {8, "VIDID> OpenCom() exited OK, file handle " + std::to_string(first.portHandle)},
                  {8, "VIDID> ReOpenCom() exited 0"}}));
    termios now{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &now), 0);
    EXPECT_EQ(::cfgetospeed(&now), static_cast<speed_t>(B4800));
    EXPECT_NE(now.c_cflag & CSTOPB, 0U) << "two stop bits not restored";

    // The stored 70 ms, not the 1000 ms of the open, bounds a read.
    std::chrono::milliseconds took{};
    EXPECT_TRUE(ReadPort(first, 1, took).empty());
    EXPECT_GE(took, 60ms);
    EXPECT_LT(took, 700ms);
}

}  // namespace
}  // namespace vidid
