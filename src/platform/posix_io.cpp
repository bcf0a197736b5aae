// SPDX-License-Identifier: MIT
// POSIX backend: reads and writes, Win32's read time-outs kept with the port
// and waited out in poll, the count of waiting bytes that wakes a reader, and
// the monotonic clock they are timed on, with Sleep.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix_internal.h"
#include "platform/trace.h"
#include "vidid/nuv.h"

namespace vidid::platform {
namespace posix {
namespace {

constexpr std::uint32_t kMaxDword = 0xFFFFFFFFU;

// poll counts whole milliseconds: round up so a wait never ends early.
int PollMs(std::uint64_t ns) {
    const std::uint64_t ms = (ns + kNsPerMs - 1U) / kNsPerMs;
    return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Win32's read time-outs for one read: a total limit of multiplier × count +
// constant from its start, an interval limit between bytes once the first
// came, 0 for no limit; MAXDWORD as interval marks its two special forms.
struct ReadLimits {
    std::uint64_t totalEnd = UINT64_MAX;  // on the NowNs scale; UINT64_MAX: none
    std::uint64_t intervalNs = 0;         // 0: none
    bool endWithFirstBytes = false;
};

ReadLimits LimitsOf(const Timeouts &timeouts, std::uint32_t count, std::uint64_t start) {
    std::uint64_t totalMs =
        std::uint64_t{timeouts.readTotalMultiplier} * count + timeouts.readTotalConstant;
    ReadLimits limits;
    limits.intervalNs = std::uint64_t{timeouts.readInterval} * kNsPerMs;
    bool timed = totalMs != 0;
    if (timeouts.readInterval == kMaxDword) {
        limits.intervalNs = 0;
        if (timeouts.readTotalMultiplier == 0 && timeouts.readTotalConstant == 0) {
            timed = true;  // take what is waiting, at once
        } else if (timeouts.readTotalMultiplier == kMaxDword && timeouts.readTotalConstant != 0 &&
                   timeouts.readTotalConstant != kMaxDword) {
            totalMs = timeouts.readTotalConstant;
            limits.endWithFirstBytes = true;
        }
    }
    if (timed) limits.totalEnd = start + totalMs * kNsPerMs;
    return limits;
}

constexpr std::uint32_t kWorthRaising = 4;

// Whether a port's replies come in parts: a line that hands over a character
// at a time hands over the next reply so too, and that read asks for the whole
// piece from its start. A hint only: wrong, it costs a little time, never a byte.
bool ReadWithin(int fd, PortState &port, std::uint8_t *buffer, std::uint32_t count,
                std::uint32_t &got) {
    if (count == 0) return true;
    const std::uint64_t start = NowNs();
    const ReadLimits limits = LimitsOf(port.timeouts, count, start);
    std::uint64_t lastBytesAt = start;
    // An interval limit needs to see each byte come: only without one is the
    // wake raised.
    const bool mayRaise = limits.intervalNs == 0 && !limits.endWithFirstBytes;
    bool raised = false;

    for (;;) {
        std::uint64_t end = limits.totalEnd;
        if (limits.intervalNs != 0 && got > 0 && lastBytesAt + limits.intervalNs < end) {
            end = lastBytesAt + limits.intervalNs;
        }
        // Poll before reading: right after a send, or while a reply is on its
        // way, a read would nearly always find nothing yet.
        const std::uint64_t now = NowNs();
        const bool late = end != UINT64_MAX && now >= end;
        const std::uint32_t missing = count - got;
        // Raising costs two calls and lowering again two more; below four
        // bytes the wakes it saves cost less.
        const bool raise = !late && mayRaise && missing >= kWorthRaising &&
                           (got > 0 || port.repliesInParts);
        const auto wanted = static_cast<cc_t>(raise ? (missing < 255U ? missing : 255U) : 1U);
        if (SetWakeCount(fd, port, wanted) && wanted > 1) raised = true;
        const int waitMs = end == UINT64_MAX ? -1 : late ? 0 : PollMs(end - now);
        pollfd ready{fd, POLLIN, 0};
        const int rc = ::poll(&ready, 1, waitMs);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return got > 0;
        }
        // Past the deadline, and on an error or hang-up, poll does not count
        // what is waiting: the read takes it and ends.
        const bool last = rc == 0 || (ready.revents & POLLIN) == 0;
        const bool first = got == 0;
        const ssize_t n = ::read(fd, buffer + got, count - got);
        if (n > 0) got += static_cast<std::uint32_t>(n);
        if (first && n > 0 && count > 1 && !raised) port.repliesInParts = got < count;
        if (last) return rc == 0 || got > 0;
        if (n > 0) {
            if (got == count || limits.endWithFirstBytes) return true;
            lastBytesAt = NowNs();
            continue;
        }
        // End of file: the null device, or a line whose far end hung up.
        if (n == 0) return true;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return got > 0;
    }
}

bool WriteAll(int fd, const std::uint8_t *buffer, std::uint32_t count, std::uint32_t &written) {
    // No write time-out: wait until the kernel took every byte.
    while (written < count) {
        const ssize_t n = ::write(fd, buffer + written, count - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

std::uint64_t NowNs() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000U +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// A terminal wakes a reader, and poll with VTIME 0, only once VMIN bytes are
// waiting. Raised for a read to what it lacks, a reply that comes a character
// at a time wakes the driver once, not at every byte. The port keeps what the
// last read set, so a change costs a call only when the count does change;
// SetLineConfig and the close put it back to 1.
bool SetWakeCount(int fd, PortState &port, cc_t count) {
    if (port.wakeAt == count) return true;
    if (port.wakeRefused) return false;
    if (!port.lineKnown) {
        if (::tcgetattr(fd, &port.line) != 0) {
            port.wakeRefused = true;  // no terminal: nothing to raise
            return false;
        }
        port.lineKnown = true;
    }
    termios &line = port.line;
    line.c_cc[VMIN] = count;
    line.c_cc[VTIME] = 0;
    // glibc answers EINVAL when a pty dropped parity or character size though
    // the rest took effect: look.
    termios now {};
    if (::tcsetattr(fd, TCSANOW, &line) != 0 &&
        (::tcgetattr(fd, &now) != 0 || now.c_cc[VMIN] != count || now.c_cc[VTIME] != 0)) {
        return false;
    }
    port.wakeAt = count;
    return true;
}

}  // namespace posix

using namespace posix;

bool GetTimeouts(Handle handle, Timeouts &timeouts) {
    int fd = -1;
    const PortState *port = TerminalOf(handle, fd);
    if (port == nullptr) return false;
    timeouts = port->timeouts;
    return true;
}

bool SetTimeouts(Handle handle, const Timeouts &timeouts) {
    int fd = -1;
    PortState *port = TerminalOf(handle, fd);
    if (port == nullptr) return false;
    port->timeouts = timeouts;
    return true;
}

bool Read(Handle handle, std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got) {
    got = 0;
    int fd = -1;
    PortState *port = PortOf(handle, fd);
    if (port == nullptr) return false;
    const bool ok = ReadWithin(fd, *port, buffer, count, got);
    if (Tracing()) Trace(handle, ClockMilliseconds(), NUV_TRACE_FROM_CONTROLLER, buffer, got);
    return ok;
}

bool Write(Handle handle, const std::uint8_t *buffer, std::uint32_t count,
           std::uint32_t &written) {
    written = 0;
    int fd = -1;
    if (PortOf(handle, fd) == nullptr) return false;
    const bool ok = WriteAll(fd, buffer, count, written);
    if (Tracing()) Trace(handle, ClockMilliseconds(), NUV_TRACE_TO_CONTROLLER, buffer, written);
    return ok;
}

void Sleep(std::uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000U),
                  static_cast<long>(milliseconds % 1000U) * 1000000L};
    // A signal must not cut the wait short: go on with what is left.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Monotonic, unlike clock(), which counts CPU time and stands still while
// the thread sleeps. The value wraps; callers take differences.
std::uint32_t ClockMilliseconds() { return static_cast<std::uint32_t>(NowNs() / kNsPerMs); }

}  // namespace vidid::platform
