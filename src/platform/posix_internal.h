// SPDX-License-Identifier: MIT
// The POSIX backend's own state and helpers, shared by its files and by no
// one else. The backend is split by job, one file each:
//   posix_handles.cpp     the slots behind the handles; open and close
//   posix_line.cpp        the termios line, modem lines, break, low latency
//   posix_io.cpp          reads and writes, their time-outs and wake count; the clock
//   posix_errors.cpp      the kernel's receive-error counts
//   posix_scheduling.cpp  the calling thread's priority
//   posix_log.cpp         the driver's log sink
// posix_device_name.cpp maps port names to devices (vidid compiles it too),
// posix_file.cpp opens regular files (the unit tests compile it too).
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace vidid::platform::posix {

// Per-handle state lives in a fixed table of slots, so a handle needs no
// allocation and carries its own index. The table limits how many ports are
// open at once, not which descriptor numbers they may have: a host with
// thousands of sockets and files open still opens its ports.
constexpr std::size_t kMaxPorts = 1024;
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

// ---- posix_handles.cpp

// The state of an open handle, or nullptr for anything that is not one.
PortState *PortOf(Handle handle, int &fd);
// Configuration and time-outs exist only on terminals: elsewhere the calls
// fail, as Win32's do on a handle that is not a serial port.
PortState *TerminalOf(Handle handle, int &fd);

// ---- posix_line.cpp

// What the device shows at open, for the fields a later read takes from the
// remembered configuration before any write.
LineConfig ObservedConfig(int fd);
// Asks the serial driver for its low-latency mode; true when we set it.
bool AskLowLatency(int fd);
// The port as we found it, for the next user of the device.
void GiveBackLowLatency(int fd);

// ---- posix_io.cpp

// Nanoseconds from a monotonic source.
std::uint64_t NowNs();
// Sets the count of waiting bytes that wakes a reader (VMIN); see posix_io.cpp.
bool SetWakeCount(int fd, PortState &port, cc_t count);

// ---- posix_errors.cpp

// The counts as the kernel has them now; false where the device keeps none.
bool ReadErrorCounts(int fd, ErrorCounts &counts);

}  // namespace vidid::platform::posix
