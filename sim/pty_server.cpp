#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "sim/text.h"

namespace vidid::sim {

namespace {

std::string Reason(const std::string &what) { return what + ": " + std::strerror(errno); }

bool SetCloseOnExec(int fd) { return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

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

bool PtyServer::Start(std::string &error) {
    if (thread_.joinable()) {
        error = "the server is already running";
        return false;
    }
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        error = Reason("cannot create a pty");
        return false;
    }
    char name[256];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        error = Reason("cannot unlock the pty");
        CloseAll();
        return false;
    }
    slavePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        error = Reason("cannot open " + slavePath_);
        CloseAll();
        return false;
    }
    // Raw on both sides until the driver sets the line: an echoing slave would
    // hand the controller's own replies back to it.
    if (!MakeRaw(master_) || !MakeRaw(slave_) || !SetCloseOnExec(master_) ||
        !SetCloseOnExec(slave_) || fcntl(master_, F_SETFL, O_NONBLOCK) != 0) {
        error = Reason("cannot set up " + slavePath_);
        CloseAll();
        return false;
    }
    if (pipe(wake_) != 0 || !SetCloseOnExec(wake_[0]) || !SetCloseOnExec(wake_[1])) {
        error = Reason("cannot create a pipe");
        CloseAll();
        return false;
    }
    if (!options_.logPath.empty()) {
        log_ = std::fopen(options_.logPath.c_str(), "w");
        if (log_ == nullptr) {
            error = Reason("cannot create the log " + options_.logPath);
            CloseAll();
            return false;
        }
    }
    if (!options_.linkPath.empty()) {
        struct stat existing {};
        if (lstat(options_.linkPath.c_str(), &existing) == 0) {
            if (!S_ISLNK(existing.st_mode)) {
                error = "cannot create the link " + options_.linkPath +
                        ": something other than a symlink is there";
                CloseAll();
                return false;
            }
            unlink(options_.linkPath.c_str());
        }
        if (symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) {
            error = Reason("cannot create the link " + options_.linkPath);
            CloseAll();
            return false;
        }
        linked_ = true;
    }
    // The serving thread takes no signals: they belong to whoever hosts it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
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

void PtyServer::Log(double timeMs, bool fromDriver, const std::uint8_t *bytes, std::size_t count) {
    if (log_ == nullptr || count == 0) return;
    std::fprintf(log_, "%12.3f %-6s %s\n", timeMs, fromDriver ? "driver" : "plc",
                 HexBytes(bytes, count).c_str());
    std::fflush(log_);
}

void PtyServer::Serve() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto nowUs = [&] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    };
    // 8E2: a start bit, eight data bits, parity and two stop bits.
    const std::uint64_t charUs =
        options_.paceBaud == 0 ? 0 : (12ULL * 1000000ULL + options_.paceBaud - 1) / options_.paceBaud;

    struct Arrival {
        std::uint64_t dueUs;
        std::uint8_t byte;
    };
    struct Piece {
        std::uint64_t dueUs;
        std::vector<std::uint8_t> bytes;
        std::size_t sent = 0;
    };
    std::deque<Arrival> input;
    std::deque<Piece> output;
    std::uint64_t rxFreeUs = 0;
    std::uint64_t txFreeUs = 0;
    std::vector<std::uint8_t> due;
    std::vector<Emission> emissions;
    bool writeBlocked = false;

    for (;;) {
        std::uint64_t now = nowUs();

        // Hand the model every byte whose line time has passed.
        due.clear();
        std::uint64_t arrivedUs = 0;
        while (!input.empty() && input.front().dueUs <= now) {
            due.push_back(input.front().byte);
            arrivedUs = input.front().dueUs;
            input.pop_front();
        }
        if (!due.empty()) {
            emissions.clear();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                controller_.Receive(due.data(), due.size(), arrivedUs / 1000, emissions);
                if (!options_.keepLine) controller_.ClearLine();
            }
            std::uint64_t at = arrivedUs;
            for (Emission &emission : emissions) {
                at += std::uint64_t{emission.delayMs} * 1000;
                const std::uint64_t dueUs = std::max(at, txFreeUs);
                txFreeUs = dueUs + emission.bytes.size() * charUs;
                at = txFreeUs;
                output.push_back({dueUs, std::move(emission.bytes)});
            }
        }

        // Write what is due; paced, one byte per character time.
        while (!output.empty() && !writeBlocked) {
            Piece &piece = output.front();
            const std::uint64_t firstDue = piece.dueUs + piece.sent * charUs;
            if (firstDue > now) break;
            std::size_t count = piece.bytes.size() - piece.sent;
            if (charUs != 0) count = std::min<std::size_t>(count, (now - firstDue) / charUs + 1);
            const ssize_t written = write(master_, piece.bytes.data() + piece.sent, count);
            if (written < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    writeBlocked = true;
                    break;
                }
                output.pop_front();  // the pty refuses it: the line lost the bytes
                continue;
            }
            if (piece.sent == 0) {
                Log(static_cast<double>(now) / 1000.0, false, piece.bytes.data(),
                    piece.bytes.size());
            }
            piece.sent += static_cast<std::size_t>(written);
            if (piece.sent == piece.bytes.size()) output.pop_front();
        }

        std::uint64_t next = UINT64_MAX;
        if (!input.empty()) next = input.front().dueUs;
        if (!output.empty() && !writeBlocked) {
            next = std::min(next, output.front().dueUs + output.front().sent * charUs);
        }
        int timeoutMs = -1;
        if (next != UINT64_MAX) {
            now = nowUs();
            timeoutMs = next <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(
                                              (next - now + 999) / 1000, 60000));
        }
        pollfd fds[2] = {
            {master_, static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0)), 0},
            {wake_[0], POLLIN, 0},
        };
        if (poll(fds, 2, timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLOUT) != 0) writeBlocked = false;
        if ((fds[0].revents & (POLLIN | POLLOUT)) == 0 && fds[0].revents != 0) {
            // Not expected while the slave is held open; do not spin on it.
            usleep(10000);
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint8_t buffer[4096];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) {
                const std::uint64_t readUs = nowUs();
                Log(static_cast<double>(readUs) / 1000.0, true, buffer,
                    static_cast<std::size_t>(got));
                for (ssize_t i = 0; i < got; ++i) {
                    const std::uint64_t arrival = std::max(readUs, rxFreeUs) + charUs;
                    if (charUs != 0) rxFreeUs = arrival;
                    input.push_back({charUs != 0 ? arrival : readUs, buffer[i]});
                }
            }
        }
    }
}

}  // namespace vidid::sim
