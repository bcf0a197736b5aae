// SPDX-License-Identifier: MIT
#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "sim/text.h"

namespace vidid::sim {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kNsPerMs = 1000000;
constexpr std::uint64_t kNsPerSecond = 1000000000;

std::string Reason(const std::string &what) { return what + ": " + std::strerror(errno); }

bool SetCloseOnExec(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

// The standard rates, as a pty keeps them.
struct Rate {
    speed_t speed;
    std::uint32_t baud;
};
constexpr Rate kRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

std::uint32_t Baud(speed_t speed) {
    for (const Rate &rate : kRates) {
        if (rate.speed == speed) return rate.baud;
    }
    return 0;
}

bool MakeRaw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

PtyServer::PtyServer(Controller controller, PtyOptions options)
    : controller_(std::move(controller)), options_(std::move(options)) {}

PtyServer::~PtyServer() { Stop(); }

bool PtyServer::OpenPty(std::string &error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        error = Reason("cannot create a pty");
        return false;
    }
    char name[256];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        error = Reason("cannot unlock the pty");
        return false;
    }
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        error = Reason("cannot open " + slavePath_);
        return false;
    }
    // Raw on both sides until the driver sets the line: an echoing slave would
    // hand the controller's own replies back to it.
    if (!MakeRaw(master_) || !MakeRaw(slave_) || !SetCloseOnExec(master_) ||
        !SetCloseOnExec(slave_) || fcntl(master_, F_SETFL, O_NONBLOCK) != 0) {
        error = Reason("cannot set up " + slavePath_);
        return false;
    }
    if (pipe(wake_) != 0 || !SetCloseOnExec(wake_[0]) || !SetCloseOnExec(wake_[1])) {
        error = Reason("cannot create a pipe");
        return false;
    }
    return true;
}

bool PtyServer::MakeLink(std::string &error) {
    struct stat existing {};
    if (lstat(options_.linkPath.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) {
            error = "cannot create the link " + options_.linkPath +
                    ": something other than a symlink is there";
            return false;
        }
        unlink(options_.linkPath.c_str());
    }
    if (symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) {
        error = Reason("cannot create the link " + options_.linkPath);
        return false;
    }
    linked_ = true;
    return true;
}

bool PtyServer::Start(std::string &error) {
    if (thread_.joinable()) {
        error = "the server is already running";
        return false;
    }
    if (!OpenPty(error)) {
        CloseAll();
        return false;
    }
    if (!options_.logPath.empty()) {
        log_ = std::fopen(options_.logPath.c_str(), "w");
        if (log_ == nullptr) error = Reason("cannot create the log " + options_.logPath);
    }
    if ((!options_.logPath.empty() && log_ == nullptr) ||
        (!options_.linkPath.empty() && !MakeLink(error))) {
        CloseAll();
        return false;
    }
    // The serving thread takes no signals: they belong to whoever hosts it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    started_ = Clock::now();
    thread_ = std::thread(&PtyServer::Serve, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return true;
}

void PtyServer::Stop() {
    if (thread_.joinable()) {
        const char stop = 0;
        while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    CloseAll();
}

void PtyServer::CloseAll() {
    for (int *fd : {&master_, &slave_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (log_ != nullptr) std::fclose(log_);
    log_ = nullptr;
    if (linked_) unlink(options_.linkPath.c_str());
    linked_ = false;
}

void PtyServer::Log(std::uint64_t timeNs, bool fromDriver, std::span<const std::uint8_t> bytes) {
    if (log_ == nullptr || bytes.empty()) return;
    std::fprintf(log_, "%12.3f %-6s %s\n", static_cast<double>(timeNs) / 1e6,
                 fromDriver ? "driver" : "plc", HexBytes(bytes.data(), bytes.size()).c_str());
    std::fflush(log_);
}

std::uint64_t PtyServer::NowNs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started_).count());
}

void PtyServer::Serve() {
    // Wake up when asked and no later: a normal thread's default timer slack
    // (50 us) would be added to the delivery of every byte.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    PacedLine line(CharacterNs(options_.paceBaud, options_.line), options_.adapter);
    bool writeBlocked = false;
    do {
        const std::uint64_t now = NowNs();
        DeliverToController(line, now);
        if (!writeBlocked) TransmitToDriver(line, now, writeBlocked);
    } while (Wait(line, writeBlocked));
}

// The model sees each byte at the time it crossed, one at a time, and its
// answers go on the line from that time.
void PtyServer::DeliverToController(PacedLine &line, std::uint64_t nowNs) {
    std::uint8_t byte = 0;
    std::uint64_t deliveredNs = 0;
    while (line.NextForController(nowNs, byte, deliveredNs)) {
        emissions_.clear();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            controller_.Receive(&byte, 1, deliveredNs / kNsPerMs, emissions_);
            if (!options_.keepLine) controller_.ClearLine();
        }
        std::uint64_t at = deliveredNs;
        for (Emission &emission : emissions_) {
            at = line.FromController(AsTheDriverReads(std::move(emission.bytes)),
                                     at + std::uint64_t{emission.delayMs} * kNsPerMs);
        }
    }
}

// Hands the driver every byte that is for it by now, in as few writes as the
// pty takes.
void PtyServer::TransmitToDriver(PacedLine &line, std::uint64_t nowNs, bool &writeBlocked) {
    for (;;) {
        const PacedLine::Due due = line.DueForDriver(nowNs);
        if (due.bytes.empty()) return;
        const ssize_t written = write(master_, due.bytes.data(), due.bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                writeBlocked = true;  // the driver reads nothing: wait until the pty takes more
                return;
            }
            line.DropForDriver();  // the pty refuses it: the line lost the bytes
            continue;
        }
        if (due.first) Log(nowNs, false, due.piece);
        line.HandedOver(static_cast<std::size_t>(written));
    }
}

// Sleeps until the next byte is due, the driver writes, the pty takes more or
// Stop asks to end; false when serving ends.
bool PtyServer::Wait(PacedLine &line, bool &writeBlocked) {
    std::uint64_t next = line.NextForControllerNs();
    if (!writeBlocked) next = std::min(next, line.NextForDriverNs());
    timespec left{};
    if (next != UINT64_MAX) {
        const std::uint64_t now = NowNs();
        const std::uint64_t ns = next > now ? next - now : 0;
        left.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
        left.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    }
    pollfd fds[2] = {
        {master_, static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0)), 0},
        {wake_[0], POLLIN, 0},
    };
    if (ppoll(fds, 2, next == UINT64_MAX ? nullptr : &left, nullptr) < 0) return errno == EINTR;
    const std::uint64_t wokeNs = NowNs();
    if (fds[1].revents != 0) return false;
    if ((fds[0].revents & POLLOUT) != 0) writeBlocked = false;
    if ((fds[0].revents & (POLLIN | POLLOUT)) == 0 && fds[0].revents != 0) {
        // Not expected while the slave is held open; do not spin on it.
        usleep(10000);
        return true;
    }
    if ((fds[0].revents & POLLIN) != 0) TakeFromDriver(line, wokeNs);
    return true;
}

// What the driver wrote goes on the line from the moment the pty showed it.
void PtyServer::TakeFromDriver(PacedLine &line, std::uint64_t seenNs) {
    std::uint8_t buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return;
    const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(got));
    // Judged before it is logged: a piece in the log has been taken or dropped.
    const bool fits = DriverLineFits();
    Log(seenNs, true, bytes);
    if (!fits) {
        std::lock_guard<std::mutex> lock(mutex_);
        controller_.Damaged(bytes.size());
        return;
    }
    line.FromDriver(bytes, seenNs);
}

// The driver may set another line between operations, so this is read for
// every burst and every reply: one ioctl on the slave, whose settings are the
// ones the driver's descriptor changed.
KeptLine PtyServer::DriverLine() const {
    termios settings{};
    if (tcgetattr(slave_, &settings) != 0) return Kept(options_.paceBaud, options_.line);
    const tcflag_t flags = settings.c_cflag;
    return {Baud(cfgetospeed(&settings)), static_cast<std::uint8_t>((flags & CSTOPB) != 0 ? 2 : 1),
            (flags & PARODD) != 0, (flags & CMSPAR) != 0};
}

// Whether the controller's receiver can read what the driver sends now. A
// character of another speed, another number of stop bits or the other parity
// fails the receiver's framing or parity check (a receiver set to 2 stop bits
// checks both); without pacing the line has no settings to hold to.
bool PtyServer::DriverLineFits() {
    if (options_.paceBaud == 0) return true;
    const KeptLine driver = DriverLine();
    if (driver == Kept(options_.paceBaud, options_.line)) return true;
    if (std::find(told_.begin(), told_.end(), driver) == told_.end()) {
        told_.push_back(driver);
        if (options_.note) {
            options_.note("the driver set " + KeptName(driver) + " on " + slavePath_ +
                          ", the controller's line is " + std::to_string(options_.paceBaud) +
                          " baud " + FormatName(options_.line) +
                          ": each character from the driver arrives damaged and is dropped, "
                          "so the controller stays silent");
        }
    }
    return false;
}

// A reply as a driver at another speed reads it. Stop bits and parity that
// differ would show as errors at the driver's end, which a pty cannot carry,
// so those bytes go as sent; a speed outside the standard rates cannot be
// modelled and goes as sent too.
std::vector<std::uint8_t> PtyServer::AsTheDriverReads(std::vector<std::uint8_t> bytes) const {
    if (options_.paceBaud == 0) return bytes;
    const std::uint32_t baud = DriverLine().baud;
    if (baud == 0 || baud == options_.paceBaud) return bytes;
    return ReadAtOtherSpeed(bytes, options_.line, options_.paceBaud, baud);
}

}  // namespace vidid::sim
