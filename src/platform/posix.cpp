// POSIX backend of the platform seam: termios, poll, flock, clock_gettime and
// pthread scheduling, shaped to give the Win32 serial semantics the port and
// frame routines are written against.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/platform.h"
#include "platform/trace.h"
#include "vidid/nuv.h"

namespace vidid::platform {
namespace {

// Per-handle state lives in a fixed table of slots, so a handle needs no
// allocation and carries its own index. The table limits how many ports are
// open at once, not which descriptor numbers they may have: a host with
// thousands of sockets and files open still opens its ports.
constexpr std::size_t kMaxPorts = 1024;
constexpr std::size_t kPathBytes = 4096;
constexpr std::uint32_t kMaxDword = 0xFFFFFFFFU;
constexpr std::uint64_t kNsPerMs = 1000000U;

// The kernel's counts of receive errors on a port, where its driver keeps
// them (UARTs and most USB adapters do; a pty does not).
struct ErrorCounts {
    int parity = 0;
    int framing = 0;  // a break is a framing error of all zero bits
    int overrun = 0;
    bool operator==(const ErrorCounts &) const = default;
};

struct PortState {
    bool inUse = false;
    int fd = -1;
    bool terminal = false;
    bool pty = false;
    bool counted = false;  // the device keeps ErrorCounts
    ErrorCounts seen;      // as last read; what lies beyond them is new
    bool lowLatencySet = false;  // we asked for low latency; given back at close
    // The count of waiting bytes that wakes a reader (VMIN), as the port has
    // it now, and whether the port's replies come in parts (see ReadWithin).
    cc_t wakeAt = 1;
    bool wakeRefused = false;  // the device takes no VMIN of ours
    bool lineKnown = false;    // line holds the port's termios, read once
    termios line {};
    bool repliesInParts = false;
    // Win32 keeps the five time-outs with the port; termios has none.
    Timeouts timeouts;
    // Fields termios cannot hold (and, on a pty, parity and character size),
    // so a read after a write gives back what was written.
    LineConfig remembered;
};

struct Slot {
    std::atomic<bool> taken{false};  // claimed by an open, from before its state is filled
    PortState state;
};

Slot slots[kMaxPorts];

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

Handle FailClosing(int fd, Slot *slot = nullptr) {
    ::close(fd);
    if (slot != nullptr) slot->taken.store(false);
    return kNoHandle;
}

Slot *ClaimSlot() {
    for (Slot &slot : slots) {
        bool free = false;
        if (slot.taken.compare_exchange_strong(free, true)) return &slot;
    }
    return nullptr;
}

// The state of an open handle, or nullptr for anything that is not one.
PortState *PortOf(Handle handle, int &fd) {
    if (handle == kNoHandle || handle > static_cast<Handle>(kMaxPorts)) return nullptr;
    PortState &port = slots[handle - 1U].state;
    if (!port.inUse) return nullptr;
    fd = port.fd;
    return &port;
}

// Configuration and time-outs exist only on terminals: elsewhere the calls
// fail, as Win32's do on a handle that is not a serial port.
PortState *TerminalOf(Handle handle, int &fd) {
    PortState *port = PortOf(handle, fd);
    return port != nullptr && port->terminal ? port : nullptr;
}

bool ComNumber(const char *name, unsigned &number) {
    if (std::strncmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9') return false;
    unsigned value = 0;
    for (const char *digit = name + 3; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || value > 99999U) return false;
        value = value * 10U + static_cast<unsigned>(*digit - '0');
    }
    number = value;
    return true;
}

// Windows device names on a POSIX system: a path stays a path, NUL is the
// null device, COMn is the n-th serial port, any other name lives in /dev.
bool DevicePath(const char *name, char (&path)[kPathBytes]) {
    unsigned com = 0;
    int length = 0;
    if (std::strchr(name, '/') != nullptr) {
        length = std::snprintf(path, sizeof path, "%s", name);
    } else if (std::strcmp(name, "NUL") == 0) {
        length = std::snprintf(path, sizeof path, "/dev/null");
    } else if (ComNumber(name, com)) {
        length = std::snprintf(path, sizeof path, "/dev/ttyS%u", com - 1U);
    } else {
        length = std::snprintf(path, sizeof path, "/dev/%s", name);
    }
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

// Unix98 pty slaves have majors 136 to 143, the old BSD ones major 3.
bool IsPty(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const unsigned kind = major(status.st_rdev);
    return (kind >= 136U && kind <= 143U) || kind == 3U;
}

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

// What the device shows at open, for the fields a later read takes from the
// remembered configuration before any write.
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

std::uint64_t NowNs() {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000U +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// poll counts whole milliseconds: round up so a wait never ends early.
int PollMs(std::uint64_t ns) {
    const std::uint64_t ms = (ns + kNsPerMs - 1U) / kNsPerMs;
    return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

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

// A serial driver's low-latency mode hands received bytes on at once rather
// than after its own timer; each of the many short replies of a dialogue
// waits on it. Asked where the device knows it (a pty does not), silently.
bool AskLowLatency(int fd) {
#if defined(TIOCGSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct serial {};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) {
        return false;
    }
    serial.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
#else
    static_cast<void>(fd);
    return false;
#endif
}

// The port as we found it, for the next user of the device.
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

std::atomic<NuvLogSink> logSink{nullptr};

}  // namespace

Handle OpenDevice(const char *name) {
    char path[kPathBytes];
    if (name == nullptr || !DevicePath(name, path)) return kNoHandle;
    // O_NOCTTY: a port never becomes the host's controlling terminal.
    // O_NONBLOCK: the open must not wait for carrier; reads and writes wait
    // in poll instead, where the time-outs are kept.
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kNoHandle;
    Slot *slot = ClaimSlot();
    if (slot == nullptr) return FailClosing(fd);
    PortState state;
    state.fd = fd;
    state.terminal = ::isatty(fd) == 1;
    if (state.terminal) {
        // Exclusive before anything is changed. TIOCEXCL alone does not stop
        // root; the lock does, and TIOCEXCL keeps out programs that take no
        // lock. The null device is shared system-wide and is not locked.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return FailClosing(fd, slot);
        ::ioctl(fd, TIOCEXCL);
        state.pty = IsPty(fd);
        state.remembered = ObservedConfig(fd);
        state.counted = ReadErrorCounts(fd, state.seen);
        state.lowLatencySet = AskLowLatency(fd);
    }
    state.inUse = true;
    slot->state = state;
    return static_cast<Handle>(slot - slots) + 1U;
}

bool CloseDevice(Handle handle) {
    int fd = -1;
    PortState *port = PortOf(handle, fd);
    if (port == nullptr) return false;
    // A pty keeps the exclusive flag after we close, which would lock other
    // users out of it until its last descriptor goes.
    if (port->terminal) ::ioctl(fd, TIOCNXCL);
    if (port->lowLatencySet) GiveBackLowLatency(fd);
    SetWakeCount(fd, *port, 1);  // the line as SetLineConfig left it, for its next user
    *port = PortState{};
    // On Linux the descriptor is gone even when close reports EINTR.
    const bool closed = ::close(fd) == 0 || errno == EINTR;
    slots[handle - 1U].taken.store(false);
    return closed;
}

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
    if (!SpeedOf(config.baudRate, speed)) return false;
    if (config.byteSize < 5 || config.byteSize > 8) return false;
    // termios has no 1.5 stop bits; Win32 refuses them too past 5 data bits.
    if (config.stopBits != 0 && config.stopBits != 2) return false;
    if (config.parity >= std::size(kParities)) return false;
    if (config.dtrControl > kDtrHandshake || config.rtsControl > kRtsToggle) return false;

    termios wanted {};
    if (::tcgetattr(fd, &wanted) != 0) return false;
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
    if (::cfsetispeed(&wanted, speed) != 0 || ::cfsetospeed(&wanted, speed) != 0) return false;

    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) {
        // On a pty that is no refusal; on a serial device it is.
        if (!(port->pty && errno == EINVAL && PtyKeptTheRest(fd, wanted))) return false;
    }

    // DTR handshake has no termios form: the line is held ready. RTS toggle
    // has none either: the line rests low, its idle state.
    const bool dtrOn = config.dtrControl != kDtrDisable;
    const bool rtsOn = config.rtsControl == kRtsEnable || config.rtsControl == kRtsHandshake;
    if (!SetModemLine(fd, TIOCM_DTR, dtrOn)) return false;
    if (config.rtsControl != kRtsHandshake && !SetModemLine(fd, TIOCM_RTS, rtsOn)) return false;

    port->remembered = config;
    port->wakeAt = 1;
    port->wakeRefused = false;
    port->lineKnown = false;
    return true;
}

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

// The kernel's queues have fixed sizes; the request is taken as granted.
bool SetQueueSizes(Handle handle, std::uint32_t, std::uint32_t) {
    int fd = -1;
    return TerminalOf(handle, fd) != nullptr;
}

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

namespace {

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

// The driver times a break with its own sleep between these two calls.
bool SetBreak(Handle handle) {
    int fd = -1;
    return PortOf(handle, fd) != nullptr && ::ioctl(fd, TIOCSBRK) == 0;
}

bool ClearBreak(Handle handle) {
    int fd = -1;
    return PortOf(handle, fd) != nullptr && ::ioctl(fd, TIOCCBRK) == 0;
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

namespace {

// A thread's scheduling as the kernel has it now, packed into the priority
// word the driver saves. SCHED_OTHER at 0 packs as 0, Win32's normal; every
// other scheduling carries kScheduling, so that it never reads as a Win32
// number such as time-critical.
struct Scheduling {
    int policy = SCHED_OTHER;  // with SCHED_RESET_ON_FORK where the thread has it
    int priority = 0;
};

constexpr std::int32_t kScheduling = 0x40000000;
constexpr std::int32_t kResetOnFork = 0x20000000;

// From the kernel: pthread_getschedparam answers from a copy of glibc's own,
// which a host that changed the thread through sched_setscheduler left stale.
bool CurrentScheduling(Scheduling &now) {
    sched_param param{};
    now.policy = ::sched_getscheduler(0);
    if (now.policy < 0 || ::sched_getparam(0, &param) != 0) return false;
    now.priority = param.sched_priority;
    return true;
}

std::int32_t Pack(const Scheduling &s) {
#if defined(SCHED_RESET_ON_FORK)
    const bool resetOnFork = (s.policy & SCHED_RESET_ON_FORK) != 0;
    const int policy = s.policy & ~SCHED_RESET_ON_FORK;
#else
    const bool resetOnFork = false;
    const int policy = s.policy;
#endif
    if (policy == SCHED_OTHER && s.priority == 0 && !resetOnFork) return 0;
    return kScheduling | (resetOnFork ? kResetOnFork : 0) | (policy & 0xFF) << 8 |
           (s.priority & 0xFF);
}

Scheduling Unpack(std::int32_t packed) {
    Scheduling s;
    if ((packed & kScheduling) == 0) return s;  // a Win32 number: normal
    s.policy = (packed >> 8) & 0xFF;
#if defined(SCHED_RESET_ON_FORK)
    if ((packed & kResetOnFork) != 0) s.policy |= SCHED_RESET_ON_FORK;
#endif
    s.priority = packed & 0xFF;
    return s;
}

// Real-time, or the deadline policy above it: a raise leaves such a thread be.
bool AtLeastRealTime(int policy) {
#if defined(SCHED_RESET_ON_FORK)
    policy &= ~SCHED_RESET_ON_FORK;
#endif
#if defined(SCHED_DEADLINE)
    if (policy == SCHED_DEADLINE) return true;
#endif
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

// Set through pthread_setschedparam, so that glibc's copy follows too.
bool Apply(const Scheduling &wanted, const Scheduling &now) {
    if (now.policy == wanted.policy && now.priority == wanted.priority) {
        return true;  // also for policies that cannot be set this way, such as SCHED_DEADLINE
    }
    sched_param param{};
    param.sched_priority = wanted.priority;
    return ::pthread_setschedparam(::pthread_self(), wanted.policy, &param) == 0;
}

}  // namespace

std::int32_t GetThreadPriority() {
    Scheduling now;
    return CurrentScheduling(now) ? Pack(now) : 0;
}

// Time-critical is a real-time policy; its lowest priority already puts the
// thread ahead of every normal one, and a thread that is real-time already
// keeps what it has: the raise never lowers it. Anything else is a word that
// GetThreadPriority gave, put back exactly. Unprivileged processes are
// refused the raise.
std::int32_t SetThreadPriority(std::int32_t priority) {
    Scheduling now;
    if (!CurrentScheduling(now)) now.policy = -1;  // unknown: whatever is wanted is set
    if (priority != kPriorityTimeCritical) return Apply(Unpack(priority), now) ? 1 : 0;
    if (now.policy < 0) return 0;
    if (AtLeastRealTime(now.policy)) return 1;
    // The lowest real-time priority never changes, so ask once.
    static const int lowest = ::sched_get_priority_min(SCHED_FIFO);
    Scheduling raised;
    raised.policy = SCHED_FIFO;
#if defined(SCHED_RESET_ON_FORK)
    raised.policy |= now.policy & SCHED_RESET_ON_FORK;
#endif
    raised.priority = lowest;
    return Apply(raised, now) ? 1 : 0;
}

void DeliverLog(std::int32_t level, const char *text) {
    const NuvLogSink sink = logSink.load(std::memory_order_acquire);
    if (sink != nullptr) {
        sink(level, text);
        return;
    }
    // One write per message, so lines of concurrent channels never mix.
    char line[640];
    const int length = std::snprintf(line, sizeof line, "%d %s\n", static_cast<int>(level), text);
    if (length <= 0) return;
    std::size_t size = static_cast<std::size_t>(length);
    if (size >= sizeof line) {
        size = sizeof line - 1U;
        line[size - 1U] = '\n';
    }
    const ssize_t ignored = ::write(STDERR_FILENO, line, size);
    static_cast<void>(ignored);
}

}  // namespace vidid::platform

extern "C" NUV_API void NuvSetLogSink(NuvLogSink sink) {
    vidid::platform::logSink.store(sink, std::memory_order_release);
}
