// SPDX-License-Identifier: MIT
// POSIX backend: the port's receive errors, from the counts the kernel keeps
// (TIOCGICOUNT), and the bytes waiting.
#include <sys/ioctl.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace vidid::platform {
namespace posix {

bool ReadErrorCounts(int fd, ErrorCounts &counts) {
#if defined(TIOCGICOUNT)
    serial_icounter_struct now {};
    if (::ioctl(fd, TIOCGICOUNT, &now) != 0) return false;
    counts.parity = now.parity;
    counts.framing = now.frame + now.brk;
    counts.overrun = now.overrun + now.buf_overrun;
    return true;
#else
    static_cast<void>(fd);
    static_cast<void>(counts);
    return false;
#endif
}

}  // namespace posix

using namespace posix;

// termios keeps no error state to clear: damaged bytes never reach the data
// stream (IGNPAR), and what went wrong before now is taken as seen.
bool ClearErrors(Handle handle, std::uint32_t &waitingBytes) {
    waitingBytes = 0;
    int fd = -1;
    PortState *port = TerminalOf(handle, fd);
    if (port == nullptr) return false;
    if (port->counted) ReadErrorCounts(fd, port->seen);
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) return false;
    waitingBytes = waiting > 0 ? static_cast<std::uint32_t>(waiting) : 0U;
    return true;
}

std::uint32_t TakeLineErrors(Handle handle) {
    int fd = -1;
    PortState *port = TerminalOf(handle, fd);
    ErrorCounts now;
    if (port == nullptr || !port->counted || !ReadErrorCounts(fd, now) || now == port->seen) {
        return 0;
    }
    std::uint32_t errors = 0;
    if (now.parity != port->seen.parity) errors |= kLineParity;
    if (now.framing != port->seen.framing) errors |= kLineFraming;
    if (now.overrun != port->seen.overrun) errors |= kLineOverrun;
    port->seen = now;
    return errors;
}

}  // namespace vidid::platform
