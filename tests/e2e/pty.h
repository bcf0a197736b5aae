// SPDX-License-Identifier: MIT
// A pseudo-terminal pair standing in for a serial line in end-to-end tests.
// The driver opens SlavePath() as its port; the test plays the far end of the
// line on the master side, with reads and writes bound by a deadline.
//
//   vidid::e2e::Pty pty;
//   ASSERT_TRUE(pty.Ok()) << pty.Error();
//   open pty.SlavePath() as a port ...
//   pty.Write(bytes);                      // the driver reads these
//   std::vector<std::uint8_t> sent = pty.Read(5);  // what the driver wrote
//
// The pair keeps a slave descriptor of its own open for its lifetime, so the
// line stays up while the driver closes and reopens the port, and the tty's
// settings can be inspected through Slave(). The slave starts in raw mode.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace vidid::e2e {

class Pty {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPatience{2000};

    Pty() {
        termios raw{};
        ::cfmakeraw(&raw);
        raw.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&raw, B9600);
        ::cfsetospeed(&raw, B9600);
        int master = -1;
        if (::openpty(&master, &slave_, nullptr, &raw, nullptr) != 0) {
            error_ = std::string("openpty: ") + std::strerror(errno);
            return;
        }
        char path[128] = {};
        if (::ptsname_r(master, path, sizeof path) != 0) {
            error_ = std::string("ptsname_r: ") + std::strerror(errno);
            ::close(master);
            return;
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        master_ = master;
        slavePath_ = path;
    }
    ~Pty() {
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool Ok() const { return master_ >= 0; }
    // Why the pair could not be opened.
    const std::string &Error() const { return error_; }
    // The device path the driver opens, e.g. "/dev/pts/3".
    const std::string &SlavePath() const { return slavePath_; }
    // The far end of the line (non-blocking).
    int Master() const { return master_; }
    // The pair's own slave descriptor, for looking at the tty's settings.
    int Slave() const { return slave_; }

    // Writes every byte to the master within the time; false on an error or
    // when the time ran out.
    bool Write(std::span<const std::uint8_t> bytes,
               std::chrono::milliseconds within = kPatience) const {
        const auto deadline = Clock::now() + within;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            if (!WaitFor(POLLOUT, deadline)) return false;
        }
        return true;
    }

    // Reads from the master until count bytes came or the time is up, and
    // returns what came (fewer than count only on time-out or error).
    std::vector<std::uint8_t> Read(std::size_t count,
                                   std::chrono::milliseconds within = kPatience) const {
        const auto deadline = Clock::now() + within;
        std::vector<std::uint8_t> bytes;
        while (bytes.size() < count) {
            std::uint8_t chunk[512];
            const ssize_t n =
                ::read(master_, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n > 0) {
                bytes.insert(bytes.end(), chunk, chunk + n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
            if (!WaitFor(POLLIN, deadline)) break;
        }
        return bytes;
    }

private:
    // Waits for the master to become ready; false once the deadline passed.
    bool WaitFor(short events, Clock::time_point deadline) const {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{master_, events, 0};
        const int rc = ::poll(&ready, 1, static_cast<int>(left));
        return rc >= 0 || errno == EINTR;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::string error_;
};

}  // namespace vidid::e2e
