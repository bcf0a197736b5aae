// SPDX-License-Identifier: MIT
// POSIX backend: the calling thread's priority, in Win32's numbers, on the
// kernel's scheduling policies (sched_* and pthread_setschedparam).
#include <pthread.h>
#include <sched.h>

#include <cstdint>

#include "platform/platform.h"

namespace vidid::platform {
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

}  // namespace vidid::platform
