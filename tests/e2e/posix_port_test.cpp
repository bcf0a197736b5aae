// SPDX-License-Identifier: MIT
// The POSIX backend under the driver's own port and frame routines, on real
// ptys: exclusive opens, line settings, Win32 read time-outs, purging, the
// null device and thread priorities.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "e2e/log_capture.h"
#include "e2e/pty.h"
#include "platform/platform.h"
#include "serial/frame.h"
#include "serial/port.h"

namespace vidid {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::Handle;

using vidid::e2e::Capture;
using vidid::e2e::Logged;
using vidid::e2e::logged;

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The lowest free descriptor: it moves if a call leaves one open.
int LowestFreeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

PortDescription Describe(const std::string &name, LineSettings settings = {9600, 8, 2, 2}) {
    PortDescription port{};
    std::strncpy(port.portName, name.c_str(), sizeof port.portName - 1);
    port.lineSettings = settings;
    port.lineControl = 0x0303;
    return port;
}

// A pty slave described as a channel's port: 9600 baud, 8 data bits, even
// parity, two stop bits, DTR and RTS on, as the driver announces by default.
class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        ASSERT_LT(pty.SlavePath().size(), sizeof port.portName)
            << "pty path " << pty.SlavePath() << " does not fit a port name";
        port = Describe(pty.SlavePath());
        logged.clear();
        NuvSetLogSink(Capture);
    }
    void TearDown() override {
        for (Handle handle : open) ClosePort(handle);
        NuvSetLogSink(nullptr);
    }

    Handle Open() {
        const Handle handle = OpenCom(port);
        if (handle != platform::kNoHandle) open.push_back(handle);
        return handle;
    }
    int Close(Handle handle) {
        std::erase(open, handle);
        return ClosePort(handle);
    }
    // The pty hands bytes over asynchronously: wait until the port sees them.
    std::uint32_t WaitForInput(Handle handle, std::uint32_t bytes) {
        std::uint32_t waiting = 0;
        for (const auto start = Clock::now(); Since(start) < 2s; std::this_thread::sleep_for(1ms)) {
            if (!platform::ClearErrors(handle, waiting) || waiting >= bytes) break;
        }
        return waiting;
    }

    e2e::Pty pty;
    PortDescription port{};
    std::vector<Handle> open;
};

TEST_F(PtyPort, OpensAndConfiguresAtEightEvenTwoOnEveryReopen) {
    // A pty drops parity, and every reopen at 8E2 meets its refusal to keep it.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("open number " + std::to_string(round));
        logged.clear();
        const Handle handle = Open();
        ASSERT_NE(handle, platform::kNoHandle) << "the pty did not open as a port";
        EXPECT_EQ(logged, (std::vector<Logged>{
                              {8, "VIDID> OpenCom() exited OK, file handle " +
                                      std::to_string(handle)}}));

        termios line{};
        ASSERT_EQ(::tcgetattr(pty.Slave(), &line), 0);
        EXPECT_EQ(::cfgetospeed(&line), B9600);
        EXPECT_EQ(::cfgetispeed(&line), B9600);
        EXPECT_NE(line.c_cflag & CSTOPB, 0U) << "two stop bits";
        EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(line.c_cflag & (HUPCL | CRTSCTS), 0U) << "hang-up on close or RTS/CTS flow";
        EXPECT_NE(line.c_iflag & INPCK, 0U) << "parity checking";
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0U) << "input not raw";
        EXPECT_EQ(line.c_oflag & OPOST, 0U) << "output not raw";
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U) << "line discipline not raw";

        // What termios cannot hold on a pty comes back as it was written.
        platform::LineConfig config;
        ASSERT_TRUE(platform::GetLineConfig(handle, config));
        EXPECT_EQ(config.baudRate, 9600U);
        EXPECT_EQ(config.byteSize, 8);
        EXPECT_EQ(config.parity, 2);
        EXPECT_EQ(config.stopBits, 2);
        EXPECT_TRUE(config.parityCheck);
        EXPECT_EQ(config.dtrControl, platform::kDtrEnable);
        EXPECT_EQ(config.rtsControl, platform::kRtsEnable);
        EXPECT_EQ(config.errorChar, static_cast<char>(0xFC));

        EXPECT_EQ(SetReadTimeout(handle, 10), 100) << "a fresh port reads with 1000 ms";
        EXPECT_EQ(Close(handle), 0);
    }
}

struct SettingsCase {
    const char *name;
    LineSettings settings;
    int openResult;  // OpenPort: 0 opened, 5 configuration refused
};

void PrintTo(const SettingsCase &row, std::ostream *out) { *out << row.name; }

class PtySettings : public PtyPort, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(PtySettings, OpenPortAcceptsOrRefusesTheLineSettings) {
    const SettingsCase &row = GetParam();
    Handle handle = platform::kNoHandle;
    const int before = LowestFreeDescriptor();
    ASSERT_EQ(OpenPort(port.portName, row.settings, 0x0303, handle), row.openResult);
    if (row.openResult != 0) {
        EXPECT_EQ(LowestFreeDescriptor(), before) << "a refused port was left open";
        return;
    }
    open.push_back(handle);
    platform::LineConfig config;
    ASSERT_TRUE(platform::GetLineConfig(handle, config));
    EXPECT_EQ(config.baudRate, row.settings.baud);
    EXPECT_EQ(config.byteSize, row.settings.dataBits);
    EXPECT_EQ(config.stopBits, row.settings.stopBits);
    EXPECT_EQ(config.parity, row.settings.parity);
    termios line{};
    ASSERT_EQ(::tcgetattr(pty.Slave(), &line), 0);
    EXPECT_EQ(line.c_cflag & CSTOPB, row.settings.stopBits == 2 ? CSTOPB : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PtySettings,
    ::testing::Values(SettingsCase{"Baud300SevenOddOne", {300, 7, 0, 1}, 0},
                      SettingsCase{"Baud19200EightNoneOne", {19200, 8, 0, 0}, 0},
                      SettingsCase{"Baud57600FiveMarkOne", {57600, 5, 0, 3}, 0},
                      SettingsCase{"Baud38400SixSpaceTwo", {38400, 6, 2, 4}, 0},
                      SettingsCase{"NonStandardBaud", {12345, 8, 0, 0}, 5},
                      SettingsCase{"BaudZeroWouldHangUp", {0, 8, 0, 0}, 5},
                      SettingsCase{"OneAndAHalfStopBits", {9600, 8, 1, 0}, 5},
                      SettingsCase{"NineDataBits", {9600, 9, 0, 0}, 5},
                      SettingsCase{"FourDataBits", {9600, 4, 0, 0}, 5},
                      SettingsCase{"ParityCodeFive", {9600, 8, 0, 5}, 5}),
    [](const ::testing::TestParamInfo<SettingsCase> &info) { return info.param.name; });

TEST_F(PtyPort, SecondOpenFailsWhileTheFirstIsOpen) {
    const Handle first = Open();
    ASSERT_NE(first, platform::kNoHandle);

    logged.clear();
    EXPECT_EQ(Open(), platform::kNoHandle) << "a second open of an open port succeeded";
    EXPECT_EQ(logged, (std::vector<Logged>{{32, "VIDID> OpenCom() exited with error"}}));
    EXPECT_EQ(Open(), platform::kNoHandle) << "a refused open released the first one's hold";

    // Another program taking the customary lock is kept out as well; without
    // root, TIOCEXCL already refuses its open.
    const int other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "another program got the lock";
        ::close(other);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }
    int exclusive = -1;
    ASSERT_EQ(::ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "TIOCEXCL not set while open";

    EXPECT_EQ(Close(first), 0);
    ASSERT_EQ(::ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the pty kept its exclusive flag after the close";
    const Handle again = Open();
    EXPECT_NE(again, platform::kNoHandle) << "the port did not open again after the close";
    EXPECT_EQ(Close(again), 0);
    EXPECT_EQ(ClosePort(again), 7) << "a closed handle closed again";
}

TEST_F(PtyPort, OpensWithMoreThan1024DescriptorsInUse) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit before = limit;
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) limit.rlim_cur = 2048;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1200) GTEST_SKIP() << "the process may not hold 1200 descriptors";

    std::vector<int> held;  // a host with many sockets and files open
    while (held.size() < 1100) held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GT(held.back(), 1024);
    const Handle handle = Open();
    EXPECT_NE(handle, platform::kNoHandle) << "a port cannot be opened past descriptor 1024";
    if (handle != platform::kNoHandle) {
        ChannelContext context{};
        context.portHandle = handle;
        const std::uint8_t stx = kStx;
        EXPECT_EQ(Send(&stx, 1, context), 0);
        EXPECT_EQ(pty.Read(1), std::vector<std::uint8_t>{kStx});
        EXPECT_EQ(Close(handle), 0);
    }
    for (int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(PtyPort, PortHeldByAnotherProgramDoesNotOpen) {
    const int other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Open(), platform::kNoHandle) << "opened a port another program holds";
    ::close(other);
    EXPECT_NE(Open(), platform::kNoHandle) << "did not open once the other program let go";
}

TEST_F(PtyPort, ReceiveOfThreeWithTwoAvailableEndsAfterTheReadTimeouts) {
    const Handle handle = Open();
    ASSERT_NE(handle, platform::kNoHandle);
    ASSERT_EQ(SetReadTimeout(handle, 10), 100);
    ASSERT_TRUE(pty.Write(std::vector<std::uint8_t>{0x10, 0x02}));

    std::array<std::uint8_t, 3> buffer{};
    std::int32_t count = 3;
    const auto start = Clock::now();
    EXPECT_EQ(Receive(buffer.data(), count, handle), 2);
    const auto elapsed = Since(start);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[1], 0x02);
    // One read ends at 100 ms with two bytes, the next at 100 ms with none.
    EXPECT_GE(elapsed, 190ms);
    EXPECT_LT(elapsed, 2000ms);
}

TEST_F(PtyPort, EveryByteValueCrossesTheLineUnchanged) {
    const Handle handle = Open();
    ASSERT_NE(handle, platform::kNoHandle);
    ASSERT_EQ(SetReadTimeout(handle, 10), 100);
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);

    ChannelContext context{};
    context.portHandle = handle;
    std::vector<std::uint8_t> outgoing = all;
    ASSERT_EQ(Send(outgoing.data(), 256, context), 0);
    EXPECT_EQ(pty.Read(256), all) << "the line changed bytes the driver wrote";

    ASSERT_TRUE(pty.Write(all));
    std::vector<std::uint8_t> incoming(256);
    std::int32_t count = 256;
    EXPECT_EQ(Receive(incoming.data(), count, handle), 0) << "got " << count << " bytes";
    EXPECT_EQ(incoming, all) << "the line changed bytes the far end wrote";
}

struct Traced {
    std::uint32_t port;
    std::int32_t direction;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Traced &) const = default;
};
std::vector<Traced> traced;
void CaptureTrace(std::uint32_t port, std::uint32_t, std::int32_t direction,
                  const std::uint8_t *bytes, std::uint32_t count) {
    traced.push_back({port, direction, std::vector<std::uint8_t>(bytes, bytes + count)});
}

TEST_F(PtyPort, TransfersReachTheLineTraceAsTheyMoved) {
    const Handle handle = Open();
    ASSERT_NE(handle, platform::kNoHandle);
    ASSERT_EQ(SetReadTimeout(handle, 10), 100);
    traced.clear();
    NuvSetTraceSink(CaptureTrace);
    ChannelContext context{};
    context.portHandle = handle;
    const std::uint8_t request[] = {0x02, 0x10, 0x03};
    const bool sent = Send(request, 3, context) == 0;
    const bool answered = pty.Write(std::vector<std::uint8_t>{0x10, 0x06});
    std::uint8_t reply[3] = {};
    std::int32_t count = 3;
    const int received = Receive(reply, count, handle);
    NuvSetTraceSink(nullptr);

    ASSERT_TRUE(sent && answered);
    EXPECT_EQ(received, 2);
    // The short read reports its two bytes; the read that brought none, nothing.
    EXPECT_EQ(traced, (std::vector<Traced>{{handle, NUV_TRACE_TO_CONTROLLER, {0x02, 0x10, 0x03}},
                                           {handle, NUV_TRACE_FROM_CONTROLLER, {0x10, 0x06}}}));
}

TEST_F(PtyPort, PurgeInputDropsWaitingBytesAndRestoresTheTimeout) {
    const Handle handle = Open();
    ASSERT_NE(handle, platform::kNoHandle);
    ASSERT_EQ(SetReadTimeout(handle, 10), 100);
    ASSERT_TRUE(pty.Write(std::vector<std::uint8_t>(1000, 0x55)));
    ASSERT_EQ(WaitForInput(handle, 1000), 1000U);

    EXPECT_EQ(PurgeInput(handle), 0);
    std::uint32_t waiting = 99;
    ASSERT_TRUE(platform::ClearErrors(handle, waiting));
    EXPECT_EQ(waiting, 0U) << "bytes left after the purge";
    EXPECT_EQ(SetReadTimeout(handle, 10), 10) << "the 100 ms time-out was not put back";

    ASSERT_TRUE(pty.Write(std::vector<std::uint8_t>{0x42}));
    std::uint8_t next = 0;
    std::int32_t count = 1;
    EXPECT_EQ(Receive(&next, count, handle), 0);
    EXPECT_EQ(next, 0x42);
}

// Win32's read time-outs on a real line: bytes arrive at chosen moments while
// one platform read runs.
struct Arrival {
    std::chrono::milliseconds at;  // after the read began; negative: before it
    std::vector<std::uint8_t> bytes;
};
struct ReadCase {
    const char *name;
    platform::Timeouts timeouts;
    std::vector<Arrival> arrivals;
    std::uint32_t wanted;
    std::uint32_t got;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
};

void PrintTo(const ReadCase &row, std::ostream *out) { *out << row.name; }

class PtyRead : public PtyPort, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PtyRead, EndsAsTheTimeoutsSay) {
    const ReadCase &row = GetParam();
    const Handle handle = Open();
    ASSERT_NE(handle, platform::kNoHandle);
    ASSERT_TRUE(platform::SetTimeouts(handle, row.timeouts));
    std::uint32_t early = 0;
    for (const Arrival &arrival : row.arrivals) {
        if (arrival.at < 0ms) {
            ASSERT_TRUE(pty.Write(arrival.bytes));
            early += static_cast<std::uint32_t>(arrival.bytes.size());
        }
    }
    ASSERT_EQ(WaitForInput(handle, early), early);

    const auto start = Clock::now();
    std::thread farEnd([&] {
        for (const Arrival &arrival : row.arrivals) {
            if (arrival.at < 0ms) continue;
            std::this_thread::sleep_until(start + arrival.at);
            pty.Write(arrival.bytes);
        }
    });
    std::vector<std::uint8_t> buffer(row.wanted);
    std::uint32_t got = 0;
    const bool ok = platform::Read(handle, buffer.data(), row.wanted, got);
    const auto elapsed = Since(start);
    farEnd.join();

    EXPECT_TRUE(ok);
    EXPECT_EQ(got, row.got);
    EXPECT_GE(elapsed, row.atLeast);
    EXPECT_LT(elapsed, row.below);
}

constexpr std::uint32_t kMax = 0xFFFFFFFFU;
INSTANTIATE_TEST_SUITE_P(
    Timeouts, PtyRead,
    ::testing::Values(
        ReadCase{"TotalConstantEndsAShortRead", {0, 0, 100, 0, 0}, {{0ms, {1, 2}}}, 3, 2,
                 100ms, 1000ms},
        ReadCase{"MultiplierCountsEveryRequestedByte", {0, 50, 0, 0, 0}, {}, 4, 0, 200ms,
                 1000ms},
        ReadCase{"AllZeroWaitsForEveryByte", {0, 0, 0, 0, 0}, {{0ms, {1}}, {300ms, {2, 3}}}, 3,
                 3, 300ms, 2000ms},
        ReadCase{"IntervalEndsAfterAPause", {100, 0, 1500, 0, 0}, {{50ms, {1}}, {700ms, {2}}}, 3, 1,
                 150ms, 650ms},
        ReadCase{"MaxIntervalTakesWhatIsWaiting", {kMax, 0, 0, 0, 0}, {{-1ms, {1, 2}}}, 3, 2,
                 0ms, 100ms},
        ReadCase{"MaxIntervalAndMultiplierEndWithTheFirstBytes", {kMax, kMax, 1000, 0, 0},
                 {{150ms, {7}}}, 3, 1, 150ms, 900ms}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return info.param.name; });

// Names that are no pty; messages are captured.
class PortNames : public ::testing::Test {
protected:
    void SetUp() override {
        logged.clear();
        NuvSetLogSink(Capture);
    }
    void TearDown() override { NuvSetLogSink(nullptr); }
};

TEST_F(PortNames, ThatAreNotTerminalsFailWithTheConfigurationCode) {
    char path[] = "/tmp/vidid-regular-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "data", 4), 4);
    ::close(file);

    const LineSettings settings{9600, 8, 2, 2};
    const int before = LowestFreeDescriptor();
    Handle handle = platform::kNoHandle;
    EXPECT_EQ(OpenPort(path, settings, 0x0303, handle), 4) << "a regular file as a port";
    EXPECT_EQ(OpenPort("null", settings, 0x0303, handle), 4) << "/dev/null by its name";
    EXPECT_EQ(OpenPort("nul", settings, 0x0303, handle), 1) << "only NUL is the null device";
    EXPECT_EQ(OpenPort("vidid-none", settings, 0x0303, handle), 1) << "a missing device";
    EXPECT_EQ(OpenPort("/tmp", settings, 0x0303, handle), 1) << "a directory";
    EXPECT_EQ(LowestFreeDescriptor(), before) << "a failed open left a descriptor open";
    ::unlink(path);

    EXPECT_EQ(OpenCom(Describe("null")), platform::kNoHandle);
    EXPECT_EQ(logged, (std::vector<Logged>{{32, "VIDID> OpenCom() exited with error"}}));
}

TEST_F(PortNames, NulOpensUnconfiguredAndRefusesATimeoutChange) {
    const Handle handle = OpenCom(Describe("NUL"));
    ASSERT_NE(handle, platform::kNoHandle);
    EXPECT_EQ(logged, (std::vector<Logged>{{8, "VIDID> OpenCom() exited OK, file handle " +
                                                    std::to_string(handle)}}));
    const Handle second = OpenCom(Describe("NUL"));
    EXPECT_NE(second, platform::kNoHandle) << "two channels cannot share the null device";

    EXPECT_EQ(SetReadTimeout(handle, 10), 0) << "a time-out change on NUL succeeded";
    platform::LineConfig config;
    EXPECT_FALSE(platform::GetLineConfig(handle, config));
    EXPECT_FALSE(platform::SetBreak(handle));
    EXPECT_EQ(SendBreak(10, handle), 0);
    EXPECT_EQ(PurgeInput(handle), 0);

    ChannelContext context{};
    context.portHandle = handle;
    std::uint8_t bytes[] = {0x10, 0x02, 0x03};
    EXPECT_EQ(Send(bytes, 3, context), 0) << "writes to NUL vanish, they do not fail";
    std::int32_t count = 1;
    const auto start = Clock::now();
    EXPECT_EQ(Receive(bytes, count, handle), 2);
    EXPECT_EQ(count, 0);
    EXPECT_LT(Since(start), 1000ms) << "a read of NUL waited";

    EXPECT_EQ(ClosePort(handle), 0);
    if (second != platform::kNoHandle) {
        EXPECT_EQ(ClosePort(second), 0);
    }
    EXPECT_EQ(ClosePort(handle), 7);
    EXPECT_EQ(ClosePort(platform::kNoHandle), 7);
}

int PolicyOfThisThread() {
    int policy = -1;
    sched_param param{};
    ::pthread_getschedparam(::pthread_self(), &policy, &param);
    return policy;
}

struct Scheduling {
    int policy;
    int priority;
    bool operator==(const Scheduling &) const = default;
};

Scheduling SchedulingOfThisThread() {
    Scheduling now{-1, -1};
    sched_param param{};
    ::pthread_getschedparam(::pthread_self(), &now.policy, &param);
    now.priority = param.sched_priority;
    return now;
}

std::string Show(const Scheduling &s) {
    const char *name = s.policy == SCHED_OTHER   ? "OTHER"
                       : s.policy == SCHED_FIFO  ? "FIFO"
                       : s.policy == SCHED_RR    ? "RR"
                       : s.policy == SCHED_BATCH ? "BATCH"
                       : s.policy == SCHED_IDLE  ? "IDLE"
                                                 : "?";
    return std::string(name) + " " + std::to_string(s.priority);
}

// Runs body on a thread of its own at the given scheduling, so that nothing
// leaks into the test's thread. False when the process may not take it.
bool OnThreadAt(const Scheduling &start, const std::function<void()> &body) {
    bool allowed = false;
    std::thread thread([&] {
        sched_param param{};
        param.sched_priority = start.priority;
        allowed = ::pthread_setschedparam(::pthread_self(), start.policy, &param) == 0;
        if (allowed) body();
    });
    thread.join();
    return allowed;
}

const Scheduling kLowestRealTime{SCHED_FIFO, ::sched_get_priority_min(SCHED_FIFO)};

struct SchedulingCase {
    const char *name;
    Scheduling start;
    Scheduling raised;  // during the operation
};

const SchedulingCase kSchedulings[] = {
    {"Other", {SCHED_OTHER, 0}, kLowestRealTime},
    {"Batch", {SCHED_BATCH, 0}, kLowestRealTime},
    {"Idle", {SCHED_IDLE, 0}, kLowestRealTime},
    {"Fifo50", {SCHED_FIFO, 50}, {SCHED_FIFO, 50}},
    {"Rr30", {SCHED_RR, 30}, {SCHED_RR, 30}},
    {"LowestFifo", kLowestRealTime, kLowestRealTime},
};

// The word saved before a read or write puts the thread back exactly as it
// was; the raise makes it real-time and never lowers one that was already.
TEST(ThreadPriority, SaveAndRestoreAreExactAndTheRaiseNeverLowers) {
    int ran = 0;
    for (const SchedulingCase &c : kSchedulings) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> wrong;
        const bool allowed = OnThreadAt(c.start, [&] {
            const std::int32_t saved = platform::GetThreadPriority();
            const std::int32_t raised =
                platform::SetThreadPriority(platform::kPriorityTimeCritical);
            const Scheduling during = SchedulingOfThisThread();
            if (raised == 1 && during != c.raised) wrong.push_back("raised to " + Show(during));
            if (raised != 1 && during != c.start) wrong.push_back("refused but " + Show(during));
            if (platform::SetThreadPriority(saved) != 1) wrong.push_back("restore refused");
            if (SchedulingOfThisThread() != c.start) {
                wrong.push_back("restored to " + Show(SchedulingOfThisThread()));
            }
        });
        if (!allowed) continue;  // real-time policies need privileges
        ++ran;
        EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    }
    EXPECT_GE(ran, 3) << "not even the normal policies could be set";
}

// glibc keeps a copy of a thread's scheduling once pthread_getschedparam has
// read it; a host that then changes the thread with sched_setscheduler makes
// that copy stale. The save reads what the kernel has.
TEST(ThreadPriority, ASchedulingChangedBehindGlibcsCopyIsRestoredAsTheKernelHasIt) {
    const bool allowed = OnThreadAt({SCHED_OTHER, 0}, [] {
        int policy = -1;
        sched_param param{};
        ASSERT_EQ(::pthread_getschedparam(::pthread_self(), &policy, &param), 0);
        ASSERT_EQ(::sched_setscheduler(0, SCHED_BATCH, &param), 0);
        const std::int32_t saved = platform::GetThreadPriority();
        platform::SetThreadPriority(platform::kPriorityTimeCritical);
        EXPECT_EQ(platform::SetThreadPriority(saved), 1);
        EXPECT_EQ(::sched_getscheduler(0), SCHED_BATCH) << "restored from a stale copy";
    });
    EXPECT_TRUE(allowed);
}

TEST(ThreadPriority, ANormalThreadSavesAsWin32Normal) {
    const bool allowed = OnThreadAt({SCHED_OTHER, 0}, [] {
        EXPECT_EQ(platform::GetThreadPriority(), 0);
        EXPECT_EQ(platform::SetThreadPriority(0), 1);
        EXPECT_EQ(PolicyOfThisThread(), SCHED_OTHER);
    });
    EXPECT_TRUE(allowed);
}

// The same through a whole read: the driver's messages, logged on the
// calling thread in the middle of the attempts, show its scheduling then.
// Filled on the thread of the read, read after it has joined.
std::vector<Scheduling> seen;

TEST(ThreadPriority, AReadLeavesTheThreadAsItFoundIt) {
    NuvSetLogSink([](std::int32_t, const char *) { seen.push_back(SchedulingOfThisThread()); });
    int ran = 0;
    for (const SchedulingCase &c : {kSchedulings[1], kSchedulings[3], kSchedulings[4]}) {
        SCOPED_TRACE(c.name);
        Scheduling after{};
        bool raisedThroughout = false;
        const bool allowed = OnThreadAt(c.start, [&] {
            ChannelContext context{};
            context.portHandle = OpenCom(Describe("NUL"));  // every attempt fails at once
            std::uint16_t values[2] = {};
            ReadRequest request{};
            request.dbNumber = 5;
            request.bitNumber = -1;
            request.wordCount = 1;
            request.values = values;
            CallBlock block{};
            block.context = &context;
            block.operation = NUV_SINGLE_READ;
            block.params = &request;
            seen.clear();
            EXPECT_EQ(NuvMain(&block), NUV_FAILED);
            after = SchedulingOfThisThread();
            // The last message comes after the restore.
            raisedThroughout = seen.size() > 2 &&
                               std::all_of(seen.begin(), seen.end() - 1, [&](const Scheduling &s) {
                                   return s == c.raised || s == c.start;
                               });
            ClosePort(context.portHandle);
        });
        if (!allowed) continue;
        ++ran;
        EXPECT_EQ(Show(after), Show(c.start));
        EXPECT_TRUE(raisedThroughout) << "the thread was lowered during the read";
    }
    NuvSetLogSink(nullptr);
    EXPECT_GE(ran, 1);
}

TEST(ThreadPriority, UnprivilegedProcessIsRefusedAndKeepsItsPriority) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No real-time allowance and, if root, no privileges: the refusal path.
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_RTPRIO, &none) != 0) ::_exit(10);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(11);
        const std::int32_t raised = platform::SetThreadPriority(platform::kPriorityTimeCritical);
        if (raised == 1) ::_exit(12);
        if (platform::GetThreadPriority() != 0 || PolicyOfThisThread() != SCHED_OTHER) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 rlimit, 11 dropping root, 12 refusal reported as success, 13 priority moved";
}

}  // namespace
}  // namespace vidid
