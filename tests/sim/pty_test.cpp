// SPDX-License-Identifier: MIT
// The simulated controller on a real pty: the PtyServer class in-process and
// the vidid-sim program, each answering a raw client. Time bounds are generous;
// nothing here waits for a time-out to pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host/working_folder.h"
#include "hex.h"
#include "sim/controller.h"
#include "sim/pty_server.h"
#include "sim/text.h"
#include "sim/uart.h"

extern char **environ;

namespace {

using vidid::sim::HexBytes;
using vidid::sim_test::Bytes;
using vidid::sim_test::H;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 10000;

// Reads exactly count bytes from fd, or fewer when kWaitMs pass first.
Bytes ReadExactly(int fd, std::size_t count) {
    Bytes bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (bytes.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
        std::uint8_t buffer[256];
        const ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (got <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// Sets fd raw for a line of baud and format, as a driver sets a port; a pty
// keeps of it the speed, the stop bits and the kind of parity. False when the
// speed did not take (tcsetattr's answer tells nothing on a pty: it refuses a
// request that changes nothing the pty keeps).
bool SetDriverLine(int fd, std::uint32_t baud, const vidid::sim::LineFormat &format) {
    termios settings{};
    // glibc's cfsetspeed takes the rate as a number too.
    if (tcgetattr(fd, &settings) != 0 || cfsetspeed(&settings, baud) != 0) return false;
    const speed_t speed = cfgetospeed(&settings);
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | PARODD | CMSPAR);
    if (format.stopBits == 2) settings.c_cflag |= CSTOPB;
    if (format.parity != 'N') settings.c_cflag |= PARENB;
    if (format.parity == 'O' || format.parity == 'M') settings.c_cflag |= PARODD;
    if (format.parity == 'M' || format.parity == 'S') settings.c_cflag |= CMSPAR;
    tcsetattr(fd, TCSANOW, &settings);
    termios now{};
    return tcgetattr(fd, &now) == 0 && cfgetospeed(&now) == speed;
}

vidid::sim::LineFormat Format(const char *text) {
    vidid::sim::LineFormat format;
    std::string error;
    EXPECT_TRUE(vidid::sim::ParseLineFormat(text, format, error)) << error;
    return format;
}

// A client on the pty's slave, talking raw bytes as a driver would.
class RawClient {
public:
    explicit RawClient(const std::string &path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd_ < 0) return;
        termios settings{};
        tcgetattr(fd_, &settings);
        cfmakeraw(&settings);
        tcsetattr(fd_, TCSANOW, &settings);
        tcflush(fd_, TCIFLUSH);
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool SetLine(std::uint32_t baud, const char *format) {
        return SetDriverLine(fd_, baud, Format(format));
    }
    void Send(const Bytes &piece) {
        EXPECT_EQ(write(fd_, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    Bytes Receive(std::size_t count) { return ReadExactly(fd_, count); }
    // Sends a piece and returns the reply, which must be expectBytes long.
    Bytes Exchange(const Bytes &piece, std::size_t expectBytes) {
        if (write(fd_, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return {};
        return ReadExactly(fd_, expectBytes);
    }

private:
    int fd_ = -1;
};

struct Step {
    const char *driver;
    const char *controller;
};
const Step kDb5Query[] = {
    {"02", "10 06"},
    {"1A", "02"},
    {"10 06", "16 10 03"},
    {"10 06", ""},
    {"01 05", ""},
    {"10 04", "10 06 02"},
    {"10 06", "00 02 00 70 70 41 05 00 00 AA 55 00 00 10 03"},
    {"10 06", "02"},
    {"10 06", "12 10 03"},
    {"10 06", ""},
};

void RunDb5Query(RawClient &client) {
    for (const Step &step : kDb5Query) {
        const Bytes expected = H(step.controller);
        EXPECT_EQ(HexBytes(client.Exchange(H(step.driver), expected.size())), step.controller)
            << "after the driver's " << step.driver;
    }
}

std::string ReadFile(const std::string &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

vidid::sim::Controller Db5At0x200() {
    vidid::sim::Controller controller;
    controller.DefineDb(5, 0x200);
    return controller;
}

TEST(PtyServer, AnswersARawClientsDbQueryAndKeepsTheTraffic) {
    const vidid::host::WorkingFolder dir("vidid-sim-test");
    vidid::sim::PtyOptions options;
    options.logPath = dir.path() + "/line.log";
    options.linkPath = dir.path() + "/plc";
    options.keepLine = true;
    vidid::sim::PtyServer server(Db5At0x200(), options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    char target[256] = {};
    ASSERT_GT(readlink(options.linkPath.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), server.SlavePath());
    {
        RawClient client(options.linkPath);
        ASSERT_TRUE(client.ok());
        RunDb5Query(client);
        // The last acknowledgement has no reply: wait until the model has it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (server.WithController([](auto &c) { return c.InDialogue(); }) &&
               Clock::now() < deadline) {
            usleep(1000);
        }
    }
    server.WithController([](vidid::sim::Controller &controller) {
        EXPECT_EQ(controller.Completed(vidid::sim::Kind::DbQuery), 1U);
        EXPECT_EQ(controller.line().size(), 18U + 28U) << "18 driver bytes, 28 controller bytes";
    });
    server.Stop();
    struct stat gone {};
    EXPECT_NE(lstat(options.linkPath.c_str(), &gone), 0) << "link left behind";

    // One line a piece: time, direction, bytes.
    std::istringstream log(ReadFile(options.logPath));
    std::vector<std::string> pieces;
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        double time = -1;
        std::string direction;
        fields >> time >> direction;
        std::string bytes;
        std::getline(fields, bytes);
        EXPECT_GE(time, 0.0) << line;
        pieces.push_back(direction + ":" + std::string(vidid::sim::Trim(bytes)));
    }
    ASSERT_GE(pieces.size(), 4U);
    EXPECT_EQ(pieces[0], "driver:02");
    EXPECT_EQ(pieces[1], "plc:10 06");
    EXPECT_EQ(pieces[2], "driver:1A");
    EXPECT_EQ(pieces[3], "plc:02");
}

TEST(PtyServer, StoresAWriteAndServesASecondClientOnTheSamePty) {
    vidid::sim::PtyServer server(Db5At0x200());
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const Step write[] = {
        {"02", "10 06"},    {"03", "02"},          {"10 06", "16 10 03"}, {"10 06", ""},
        {"10 10 06 12 34", ""}, {"10 04", "10 06 02"}, {"10 06", "12 10 03"},
    };
    {
        RawClient client(server.SlavePath());
        ASSERT_TRUE(client.ok());
        for (const Step &step : write) {
            const Bytes expected = H(step.controller);
            EXPECT_EQ(HexBytes(client.Exchange(H(step.driver), expected.size())), step.controller)
                << "after the driver's " << step.driver;
        }
    }
    EXPECT_EQ(server.WithController([](auto &c) { return c.Word(0x1006); }), 0x1234);
    // The pty outlives the first client: a reopen finds it answering.
    RawClient again(server.SlavePath());
    ASSERT_TRUE(again.ok());
    RunDb5Query(again);
}

// Takes the lowest real-time policy for the calling thread while it lives, where
// the process may: the server's thread, started from it, inherits the policy,
// so other work on the machine delays neither the pacer nor the client.
class RealtimeWhereAllowed {
public:
    RealtimeWhereAllowed() {
        pthread_getschedparam(pthread_self(), &policy_, &saved_);
        sched_param lowest{};
        lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
        raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) == 0;
    }
    ~RealtimeWhereAllowed() {
        if (raised_) pthread_setschedparam(pthread_self(), policy_, &saved_);
    }

private:
    int policy_ = SCHED_OTHER;
    sched_param saved_{};
    bool raised_ = false;
};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// A reply byte as the client saw it: how long after its due time (negative: early).
struct Arrival {
    std::string what;
    std::int64_t lateNs;
};

// The times at which the model hands the driver the bytes of a reply that
// starts crossing at startNs.
std::vector<std::int64_t> HandOverTimes(vidid::sim::PacedLine &model, const Bytes &reply,
                                        std::int64_t startNs) {
    std::vector<std::int64_t> times;
    model.FromController(reply, static_cast<std::uint64_t>(startNs));
    while (times.size() < reply.size()) {
        const std::uint64_t at = model.NextForDriverNs();
        const std::size_t count = model.DueForDriver(at).bytes.size();
        if (at == UINT64_MAX || count == 0) break;
        times.insert(times.end(), count, static_cast<std::int64_t>(at));
        model.HandedOver(count);
    }
    return times;
}

// Plays the DB address query as a driver would and times every reply byte as
// it comes against the line's rule (and the adapter's, if the line has one),
// reckoned from the moments just before the client's writes: a byte the rule
// puts later cannot be due sooner than that.
std::vector<Arrival> TimeDb5Query(int fd, std::int64_t characterNs,
                                  const vidid::sim::Adapter &adapter) {
    vidid::sim::PacedLine model(static_cast<std::uint64_t>(characterNs), adapter);
    std::vector<Arrival> arrivals;
    std::int64_t toControllerFree = 0;  // the client's last byte has crossed
    std::int64_t toClientFree = 0;
    for (const Step &step : kDb5Query) {
        const Bytes piece = H(step.driver);
        const std::int64_t written = NowNs();
        if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
            ADD_FAILURE() << "cannot write " << step.driver;
            return arrivals;
        }
        toControllerFree = std::max(written, toControllerFree) +
                           static_cast<std::int64_t>(piece.size()) * characterNs;
        const Bytes reply = H(step.controller);
        const std::int64_t start = std::max(toControllerFree, toClientFree);
        const std::vector<std::int64_t> due = HandOverTimes(model, reply, start);
        if (due.size() != reply.size()) {
            ADD_FAILURE() << "the model hands over " << due.size() << " of the "
                          << reply.size() << " bytes of the reply to " << step.driver;
            return arrivals;
        }
        for (std::size_t k = 0; k < reply.size(); ++k) {
            const Bytes byte = ReadExactly(fd, 1);
            const std::int64_t seen = NowNs();
            if (byte.size() != 1 || byte[0] != reply[k]) {
                ADD_FAILURE() << "expected " << HexBytes(&reply[k], 1) << " as byte " << k
                              << " of the reply to " << step.driver << ", got "
                              << HexBytes(byte);
                return arrivals;
            }
            arrivals.push_back({"byte " + std::to_string(k) + " of the reply to " + step.driver,
                                seen - due[k]});
        }
        toClientFree = start + static_cast<std::int64_t>(reply.size()) * characterNs;
    }
    return arrivals;
}

struct LineShape {
    std::uint32_t baud;
    const char *format;
    vidid::sim::Adapter adapter;
};

// One run over the lines given: how late each reply byte came, sorted. An
// early byte fails the test at once.
std::vector<std::int64_t> TimeLines(const std::vector<LineShape> &lines) {
    std::vector<std::int64_t> lateness;
    for (const LineShape &line : lines) {
        SCOPED_TRACE(std::to_string(line.baud) + " " + line.format + ", adapter timer " +
                     std::to_string(line.adapter.latencyNs / 1000000) + " ms, buffer " +
                     std::to_string(line.adapter.bufferBytes));
        vidid::sim::PtyOptions options;
        options.paceBaud = line.baud;
        options.adapter = line.adapter;
        std::string error;
        EXPECT_TRUE(vidid::sim::ParseLineFormat(line.format, options.line, error)) << error;
        vidid::sim::PtyServer server(Db5At0x200(), options);
        EXPECT_TRUE(server.Start(error)) << error;
        const int fd = open(server.SlavePath().c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) {
            ADD_FAILURE() << "cannot open " << server.SlavePath();
            return {};
        }
        EXPECT_TRUE(SetDriverLine(fd, line.baud, options.line));
        const auto characterNs =
            static_cast<std::int64_t>(vidid::sim::CharacterNs(line.baud, options.line));
        for (const Arrival &arrival : TimeDb5Query(fd, characterNs, line.adapter)) {
            // However busy the machine, a byte is never seen before its due time.
            EXPECT_GE(arrival.lateNs, 0) << arrival.what << " came "
                                         << static_cast<double>(-arrival.lateNs) / 1e6
                                         << " ms before it was due";
            lateness.push_back(arrival.lateNs);
        }
        close(fd);
    }
    std::sort(lateness.begin(), lateness.end());
    return lateness;
}

// Late only by the time it takes to wake the pacer, the pty's worker and the
// client: well under a millisecond on an idle machine. A busy one delays some
// bytes by a few, or spoils a whole run; a pacer that is late by rule is late
// in every run.
void ExpectOnTime(const std::vector<LineShape> &lines) {
    const RealtimeWhereAllowed realtime;
    constexpr int kRuns = 3;
    double p75Ms = 0.0;
    double worstMs = 0.0;
    for (int run = 0; run < kRuns; ++run) {
        const std::vector<std::int64_t> lateness = TimeLines(lines);
        ASSERT_EQ(lateness.size(), lines.size() * 28U) << "the reply bytes of each DB address query";
        p75Ms = static_cast<double>(lateness[lateness.size() * 3 / 4]) / 1e6;
        worstMs = static_cast<double>(lateness.back()) / 1e6;
        if (p75Ms <= 1.0 && worstMs <= 50.0) break;
    }
    EXPECT_LE(p75Ms, 1.0) << "in the last of " << kRuns << " runs a quarter of the bytes came "
                          << p75Ms << " ms or more after their due time";
    EXPECT_LE(worstMs, 50.0) << "in the last of " << kRuns << " runs a byte came " << worstMs
                             << " ms after its due time";
}

TEST(PtyServer, PacedLineDeliversEveryByteWhenItsLastStopBitHasCrossed) {
    ExpectOnTime({{2400, "8E2", {}}, {1200, "7O1", {}}, {4800, "8N1", {}}});
}

// The data frame of 15 bytes fills a buffer of 4 three times at 4800 baud
// before a timer of 20 ms runs out; the short replies wait for the timer.
TEST(PtyServer, AdapterHandsOverEachBatchWhenItsBufferFillsOrItsTimerRunsOut) {
    ExpectOnTime({{9600, "8E2", {16000000, vidid::sim::kFtdiBufferBytes}},
                  {4800, "8N1", {20000000, 4}}});
}

TEST(PtyServer, RefusesALinkOverSomethingElse) {
    const vidid::host::WorkingFolder dir("vidid-sim-test");
    vidid::sim::PtyOptions options;
    options.linkPath = dir.path() + "/plc";
    std::ofstream(options.linkPath) << "not a link";
    vidid::sim::PtyServer server(vidid::sim::Controller(), options);
    std::string error;
    EXPECT_FALSE(server.Start(error));
    EXPECT_EQ(error, "cannot create the link " + options.linkPath +
                         ": something other than a symlink is there");
    EXPECT_EQ(ReadFile(options.linkPath), "not a link");
}

// Waits until the model has dropped count damaged characters in all; false
// when kWaitMs pass first.
bool DamagedReach(vidid::sim::PtyServer &server, std::uint32_t count) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (server.WithController([](auto &c) { return c.counters().damaged; }) < count) {
        if (Clock::now() >= deadline) return false;
        usleep(1000);
    }
    return true;
}

std::string Told(const std::string &driver, const std::string &path) {
    return "the driver set " + driver + " on " + path +
           ", the controller's line is 9600 baud 8E2: each character from the driver arrives "
           "damaged and is dropped, so the controller stays silent";
}

TEST(PtyServer, DropsWhatADriverSetOtherwiseSendsOnAPacedLineAndSaysWhyOnce) {
    std::mutex mutex;
    std::vector<std::string> notes;
    vidid::sim::PtyOptions options;
    options.paceBaud = 9600;  // 8E2
    options.note = [&](const std::string &note) {
        const std::lock_guard<std::mutex> lock(mutex);
        notes.push_back(note);
    };
    vidid::sim::PtyServer server(Db5At0x200(), options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    RawClient client(server.SlavePath());
    ASSERT_TRUE(client.ok());
    struct Case {
        std::uint32_t baud;
        const char *format;
        const char *told;  // null: told of already
    };
    const Case cases[] = {
        {19200, "8E2", "19200 baud, 2 stop bits, even or no parity"},
        {9600, "8E1", "9600 baud, 1 stop bit, even or no parity"},
        {9600, "8O2", "9600 baud, 2 stop bits, odd parity"},
        {19200, "8E2", nullptr},
    };
    std::uint32_t sent = 0;
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + c.format);
        ASSERT_TRUE(client.SetLine(c.baud, c.format));
        client.Send(H("02 1A"));
        sent += 2;
        ASSERT_TRUE(DamagedReach(server, sent)) << "the controller did not drop the characters";
        if (c.told != nullptr) expected.push_back(Told(c.told, server.SlavePath()));
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(notes, expected);
    }
    EXPECT_EQ(server.WithController([](auto &c) { return c.counters().opened; }), 0U)
        << "a damaged STX opened a dialogue";
    ASSERT_TRUE(client.SetLine(9600, "8E2"));
    RunDb5Query(client);
}

// A driver that turns to another speed after its STX was taken, before the
// controller's answer goes out, reads that answer at its new speed. At 50 baud
// the STX takes 240 ms to cross, time enough to turn; a client too slow for
// that reads the answer as sent, and the run is tried again.
TEST(PtyServer, AReplyReachesADriverAtAnotherSpeedAsItsReceiverReadsIt) {
    const Bytes expected = vidid::sim::ReadAtOtherSpeed(H("10 06"), Format("8E2"), 50, 110);
    ASSERT_NE(HexBytes(expected), "10 06");
    Bytes got;
    for (int run = 0; run < 3 && got != expected; ++run) {
        const vidid::host::WorkingFolder dir("vidid-sim-test");
        vidid::sim::PtyOptions options;
        options.paceBaud = 50;
        options.logPath = dir.path() + "/line.log";
        vidid::sim::PtyServer server(Db5At0x200(), options);
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
        RawClient client(server.SlavePath());
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.SetLine(50, "8E2"));
        client.Send(H("02"));
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (ReadFile(options.logPath).find(" driver ") == std::string::npos &&
               Clock::now() < deadline) {
            usleep(1000);
        }
        ASSERT_TRUE(client.SetLine(110, "8E2"));
        got = client.Receive(expected.size());
        ASSERT_EQ(server.WithController([](auto &c) { return c.counters().damaged; }), 0U);
    }
    EXPECT_EQ(HexBytes(got), HexBytes(expected));
}

// The vidid-sim program with pipes on its stdin, stdout and stderr.
class SimProgram {
public:
    explicit SimProgram(std::vector<std::string> args) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        args.insert(args.begin(), VIDID_SIM_PATH);
        std::vector<char *> argv;
        for (std::string &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VIDID_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~SimProgram() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_}) {
            if (fd >= 0) close(fd);
        }
    }
    std::string FirstLine() {
        std::string line;
        for (;;) {
            const Bytes byte = ReadExactly(stdout_, 1);
            if (byte.empty() || byte[0] == '\n') return line;
            line.push_back(static_cast<char>(byte[0]));
        }
    }
    void CloseStdin() {
        close(stdin_);
        stdin_ = -1;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // The exit code, or -1 when it has not ended within kWaitMs.
    int Wait() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (status_ < 0 && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            usleep(2000);
        }
        return status_;
    }
    // What it wrote to stderr, up to its end or kWaitMs.
    std::string Errors() {
        std::string text;
        for (;;) {
            const Bytes byte = ReadExactly(stderr_, 1);
            if (byte.empty()) return text;
            text.push_back(static_cast<char>(byte[0]));
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

TEST(VididSim, AnswersARawClientAndEndsWithItsStandardInput) {
    SimProgram sim({"--db", "5=0x200", "--set", "0x200=7"});
    ASSERT_TRUE(sim.started());
    const std::string path = sim.FirstLine();
    ASSERT_FALSE(path.empty()) << sim.Errors();
    {
        RawClient client(path);
        ASSERT_TRUE(client.ok()) << path;
        RunDb5Query(client);
    }
    sim.CloseStdin();
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(sim.Errors(), "vidid-sim: standard input ended, so the simulator stops (--no-stdin "
                            "keeps it running)\n");
}

TEST(VididSim, PutsAnAdapterOnThePacedLine) {
    SimProgram sim({"--pace", "9600", "--latency", "30", "--db", "5=0x200"});
    ASSERT_TRUE(sim.started());
    const std::string path = sim.FirstLine();
    ASSERT_FALSE(path.empty()) << sim.Errors();
    RawClient client(path);
    ASSERT_TRUE(client.ok()) << path;
    ASSERT_TRUE(client.SetLine(9600, "8E2"));
    // STX crosses in 1.25 ms and DLE in 1.25 ms more; the adapter holds DLE
    // and ACK until its timer has run out, 30 ms after DLE arrived.
    const auto written = Clock::now();
    EXPECT_EQ(HexBytes(client.Exchange(H("02"), 2)), "10 06");
    const double ms =
        std::chrono::duration<double, std::milli>(Clock::now() - written).count();
    EXPECT_GE(ms, 32.5) << "the reply came before the adapter's timer ran out";
    EXPECT_LT(ms, 1000.0);
    sim.CloseStdin();
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(VididSim, TellsOnceWhyADriverSetOtherwiseGetsNoAnswerAndCountsItsCharacters) {
    SimProgram sim({"--pace", "9600", "--db", "5=0x200"});
    ASSERT_TRUE(sim.started());
    const std::string path = sim.FirstLine();
    ASSERT_FALSE(path.empty()) << sim.Errors();
    {
        RawClient client(path);
        ASSERT_TRUE(client.ok()) << path;
        ASSERT_TRUE(client.SetLine(19200, "8E2"));
        client.Send(H("02"));
        client.Send(H("02"));
        // The counters are read at once: ask again until both characters are in.
        std::string counters;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!counters.ends_with(" damaged=2") && Clock::now() < deadline) {
            sim.Signal(SIGUSR1);
            counters = sim.FirstLine();
        }
        EXPECT_TRUE(counters.ends_with(" damaged=2")) << counters;
        EXPECT_TRUE(counters.starts_with("counters opened=0 ")) << counters;
        ASSERT_TRUE(client.SetLine(9600, "8E2"));
        RunDb5Query(client);
    }
    sim.CloseStdin();
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_EQ(sim.Errors(),
              "vidid-sim: " + Told("19200 baud, 2 stop bits, even or no parity", path) + "\n" +
                  "vidid-sim: standard input ended, so the simulator stops (--no-stdin keeps it "
                  "running)\n");
}

TEST(VididSim, WithoutStdinItStopsOnSigtermAndRemovesItsLink) {
    const vidid::host::WorkingFolder dir("vidid-sim-test");
    const std::string link = dir.path() + "/plc";
    std::ofstream(dir.path() + "/plc.txt") << "5 = 0x200  # the only block\n";
    SimProgram sim({"--no-stdin", "--config", dir.path() + "/plc.txt", "--link", link});
    ASSERT_TRUE(sim.started());
    ASSERT_FALSE(sim.FirstLine().empty()) << sim.Errors();
    sim.CloseStdin();
    {
        RawClient client(link);
        ASSERT_TRUE(client.ok()) << link;
        RunDb5Query(client);  // still serving after its stdin closed
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    struct stat gone {};
    EXPECT_NE(lstat(link.c_str(), &gone), 0) << "link left behind";
}

TEST(VididSim, SaysInOneLineWhatIsWrong) {
    const vidid::host::WorkingFolder dir("vidid-sim-test");
    std::ofstream(dir.path() + "/bad.txt") << "5=0x200\n5=0x2000 0x1\n";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string error;
    };
    const Case cases[] = {
        {{"--db", "300=1"},
         64,
         "vidid-sim: --db: DB number '300' is not a number from 0 to 255 (try --help)"},
        {{"--bogus"}, 64, "vidid-sim: unknown option '--bogus' (try --help)"},
        {{"--db"}, 64, "vidid-sim: --db needs a value (try --help)"},
        {{"--fault-rate", "2"}, 64, "vidid-sim: --fault-rate: '2' is not a number from 0 to 1 (try --help)"},
        {{"--fault", "write:7:silent"},
         64,
         "vidid-sim: fault 'write:7:silent': the write sends nothing at step 7 (try --help)"},
        {{"--latency", "300"},
         64,
         "vidid-sim: --latency: '300' is not a number from 0 to 255 (try --help)"},
        {{"--pace", "9600", "--latency", "0"},
         64,
         "vidid-sim: --latency: the timer must not be 0 (try --help)"},
        {{"--adapter-buffer", "32"},
         64,
         "vidid-sim: --adapter-buffer: no adapter without --latency (try --help)"},
        {{"--line", "8X1"},
         64,
         "vidid-sim: --line: line format '8X1' is not data bits 5 to 8, parity N, E, O, M or S "
         "and 1 or 2 stop bits (8E2) (try --help)"},
        {{"--memory", dir.path() + "/none.txt"},
         66,
         "vidid-sim: cannot read " + dir.path() + "/none.txt: No such file or directory"},
        {{"--memory", dir.path() + "/bad.txt"},
         65,
         "vidid-sim: " + dir.path() + "/bad.txt:2: address '0x2000 0x1' is not a number from 0 to 0xFFFF"},
    };
    for (const Case &c : cases) {
        SimProgram sim(c.args);
        ASSERT_TRUE(sim.started());
        EXPECT_EQ(sim.Wait(), c.exitCode) << c.args[0];
        EXPECT_EQ(sim.Errors(), c.error + "\n");
    }
}


}  // namespace
