// SPDX-License-Identifier: MIT
// POSIX backend: the slots behind the handles, and opening and closing a
// device. The backend as a whole emulates the Win32 serial semantics the port
// and frame routines are written against; posix_internal.h lists its files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix_device_name.h"
#include "platform/posix_internal.h"

namespace vidid::platform {
namespace posix {
namespace {

struct Slot {
    std::atomic<bool> taken{false};  // claimed by an open, from before its state is filled
    PortState state;
};

Slot slots[kMaxPorts];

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

// Unix98 pty slaves have majors 136 to 143, the old BSD ones major 3.
bool IsPty(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const unsigned kind = major(status.st_rdev);
    return (kind >= 136U && kind <= 143U) || kind == 3U;
}

}  // namespace

PortState *PortOf(Handle handle, int &fd) {
    if (handle == kNoHandle || handle > static_cast<Handle>(kMaxPorts)) return nullptr;
    PortState &port = slots[handle - 1U].state;
    if (!port.inUse) return nullptr;
    fd = port.fd;
    return &port;
}

PortState *TerminalOf(Handle handle, int &fd) {
    PortState *port = PortOf(handle, fd);
    return port != nullptr && port->terminal ? port : nullptr;
}

}  // namespace posix

using namespace posix;

Handle OpenDevice(const char *name) {
    char path[kDevicePathBytes];
    if (name == nullptr || !DevicePath(name, path, sizeof path)) return kNoHandle;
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

}  // namespace vidid::platform
