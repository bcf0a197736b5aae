// SPDX-License-Identifier: MIT
// POSIX backend: the termios line (rate, character, parity, stop bits, flow
// control), the modem-control lines, the break, the queue sizes, and the
// serial driver's low-latency mode.
#include <sys/ioctl.h>
#include <termios.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <cerrno>
#include <cstdint>
#include <iterator>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace vidid::platform {
namespace posix {
namespace {

struct BaudRow {
    std::uint32_t rate;
    speed_t speed;
};

// Standard rates only: anything else is a rejected configuration. 0 is not
// among them, since termios takes it as the order to hang up the line.
constexpr BaudRow kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};  // 5 to 8 data bits

// Parity codes 0 none, 1 odd, 2 even, 3 mark, 4 space; mark and space are
// odd and even parity held fixed by CMSPAR.
constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                  PARENB | CMSPAR};

// A pty keeps neither of these; everything else it keeps as asked.
constexpr tcflag_t kPtyDrops = CSIZE | kParityBits;

std::uint8_t ByteSizeOf(tcflag_t cflag) {
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        if ((cflag & CSIZE) == kSizes[i]) return static_cast<std::uint8_t>(5U + i);
    }
    return 8;
}

std::uint8_t ParityOf(tcflag_t cflag) {
    if ((cflag & PARENB) == 0) return 0;
    for (std::size_t code = 1; code < std::size(kParities); ++code) {
        if ((cflag & kParityBits) == kParities[code]) return static_cast<std::uint8_t>(code);
    }
    return 0;
}

std::uint32_t RateOf(speed_t speed) {
    for (const BaudRow &row : kBauds) {
        if (row.speed == speed) return row.rate;
    }
    return 0;
}

bool SpeedOf(std::uint32_t rate, speed_t &speed) {
    for (const BaudRow &row : kBauds) {
        if (row.rate == rate) {
            speed = row.speed;
            return true;
        }
    }
    return false;
}

// ptys and some adapters have no modem-control lines: that is no failure.
bool SetModemLine(int fd, int line, bool on) {
    const int rc = ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
    return rc == 0 || errno == ENOTTY || errno == EINVAL;
}

// glibc checks parity and character size after setting and answers EINVAL
// when a pty dropped them; the rest of the request did take effect.
bool PtyKeptTheRest(int fd, const termios &wanted) {
    termios now {};
    if (::tcgetattr(fd, &now) != 0) return false;
    return now.c_iflag == wanted.c_iflag && now.c_oflag == wanted.c_oflag &&
           now.c_lflag == wanted.c_lflag &&
           (now.c_cflag & ~kPtyDrops) == (wanted.c_cflag & ~kPtyDrops) &&
           ::cfgetospeed(&now) == ::cfgetospeed(&wanted);
}

// What termios and the modem lines can do; the rest is a rejected configuration.
bool Settable(const LineConfig &config, speed_t &speed) {
    if (!SpeedOf(config.baudRate, speed)) return false;
    if (config.byteSize < 5 || config.byteSize > 8) return false;
    // termios has no 1.5 stop bits; Win32 refuses them too past 5 data bits.
    if (config.stopBits != 0 && config.stopBits != 2) return false;
    if (config.parity >= std::size(kParities)) return false;
    return config.dtrControl <= kDtrHandshake && config.rtsControl <= kRtsToggle;
}

// The port's termios as it is, made into the line the configuration asks for.
void Shape(termios &wanted, const LineConfig &config) {
    // Raw bytes both ways: no line editing, echo, signals or translation.
    wanted.c_iflag &= ~static_cast<tcflag_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                             IXON | IXOFF | IXANY | INPCK);
    // A byte with a parity or framing error, and a break, are dropped rather
    // than handed over as 0x00: the exact-count receive then comes up short,
    // and the error counts say why.
    wanted.c_iflag |= IGNPAR | IGNBRK;
    wanted.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    wanted.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // No modem control of the open itself, and no hang-up when we close.
    wanted.c_cflag &= ~static_cast<tcflag_t>(CSIZE | kParityBits | CSTOPB | HUPCL | CRTSCTS);
    wanted.c_cflag |= CLOCAL | CREAD | kSizes[config.byteSize - 5U] | kParities[config.parity];
    if (config.stopBits == 2) wanted.c_cflag |= CSTOPB;
    if (config.parityCheck) wanted.c_iflag |= INPCK;
    if (config.outX) wanted.c_iflag |= IXON;
    if (config.inX) wanted.c_iflag |= IXOFF;
    // One flag for both directions of RTS/CTS flow.
    if (config.outxCtsFlow || config.rtsControl == kRtsHandshake) wanted.c_cflag |= CRTSCTS;
    wanted.c_cc[VSTART] = static_cast<cc_t>(config.xonChar);
    wanted.c_cc[VSTOP] = static_cast<cc_t>(config.xoffChar);
    // The descriptor never blocks (poll does the waiting); VMIN 1 makes an
    // empty queue answer EAGAIN, so a read of 0 still means a hang-up.
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 0;
}

// DTR handshake has no termios form: the line is held ready. RTS toggle
// has none either: the line rests low, its idle state.
bool SetModemLines(int fd, const LineConfig &config) {
    const bool dtrOn = config.dtrControl != kDtrDisable;
    const bool rtsOn = config.rtsControl == kRtsEnable || config.rtsControl == kRtsHandshake;
    if (!SetModemLine(fd, TIOCM_DTR, dtrOn)) return false;
    return config.rtsControl == kRtsHandshake || SetModemLine(fd, TIOCM_RTS, rtsOn);
}

}  // namespace

LineConfig ObservedConfig(int fd) {
    LineConfig config;
    config.binary = true;
    config.dtrControl = kDtrEnable;  // a tty raises both lines when opened
    config.rtsControl = kRtsEnable;
    termios now {};
    if (::tcgetattr(fd, &now) != 0) return config;
    config.byteSize = ByteSizeOf(now.c_cflag);
    config.parity = ParityOf(now.c_cflag);
    const bool ctsFlow = (now.c_cflag & CRTSCTS) != 0;
    config.outxCtsFlow = ctsFlow;
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) == 0) {
        config.dtrControl = (lines & TIOCM_DTR) != 0 ? kDtrEnable : kDtrDisable;
        config.rtsControl = (lines & TIOCM_RTS) != 0 ? kRtsEnable : kRtsDisable;
    }
    if (ctsFlow) config.rtsControl = kRtsHandshake;
    return config;
}

// A serial driver's low-latency mode hands received bytes on at once rather
// than after its own timer; each of the many short replies of a dialogue
// waits on it. Asked where the device knows it (a pty does not), silently.
bool AskLowLatency(int fd) {
#if defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & kLowLatency) != 0) return false;
    serial.flags |= kLowLatency;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
#else
    static_cast<void>(fd);
    return false;
#endif
}

void GiveBackLowLatency(int fd) {
#if defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return;
    serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
    ::ioctl(fd, TIOCSSERIAL, &serial);
#else
    static_cast<void>(fd);
#endif
}

}  // namespace posix

using namespace posix;

bool GetLineConfig(Handle handle, LineConfig &config) {
    int fd = -1;
    const PortState *port = TerminalOf(handle, fd);
    if (port == nullptr) return false;
    termios now {};
    if (::tcgetattr(fd, &now) != 0) return false;
    config = port->remembered;
    config.baudRate = RateOf(::cfgetospeed(&now));
    config.binary = true;
    if (!port->pty) {
        config.byteSize = ByteSizeOf(now.c_cflag);
        config.parity = ParityOf(now.c_cflag);
    }
    config.stopBits = (now.c_cflag & CSTOPB) != 0 ? 2 : 0;
    config.parityCheck = (now.c_iflag & INPCK) != 0;
    config.outX = (now.c_iflag & IXON) != 0;
    config.inX = (now.c_iflag & IXOFF) != 0;
    config.xonChar = static_cast<char>(now.c_cc[VSTART]);
    config.xoffChar = static_cast<char>(now.c_cc[VSTOP]);
    return true;
}

bool SetLineConfig(Handle handle, const LineConfig &config) {
    int fd = -1;
    PortState *port = TerminalOf(handle, fd);
    if (port == nullptr) return false;
    speed_t speed = B0;
    if (!Settable(config, speed)) return false;

    termios wanted {};
    if (::tcgetattr(fd, &wanted) != 0) return false;
    Shape(wanted, config);
    if (::cfsetispeed(&wanted, speed) != 0 || ::cfsetospeed(&wanted, speed) != 0) return false;

    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) {
        // On a pty that is no refusal; on a serial device it is.
        if (!(port->pty && errno == EINVAL && PtyKeptTheRest(fd, wanted))) return false;
    }
    if (!SetModemLines(fd, config)) return false;

    port->remembered = config;
    port->wakeAt = 1;
    port->wakeRefused = false;
    port->lineKnown = false;
    return true;
}

// The kernel's queues have fixed sizes; the request is taken as granted.
bool SetQueueSizes(Handle handle, std::uint32_t, std::uint32_t) {
    int fd = -1;
    return TerminalOf(handle, fd) != nullptr;
}

// The driver times a break with its own sleep between these two calls.
bool SetBreak(Handle handle) {
    int fd = -1;
    return PortOf(handle, fd) != nullptr && ::ioctl(fd, TIOCSBRK) == 0;
}

bool ClearBreak(Handle handle) {
    int fd = -1;
    return PortOf(handle, fd) != nullptr && ::ioctl(fd, TIOCCBRK) == 0;
}

}  // namespace vidid::platform
