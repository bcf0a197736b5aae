// SPDX-License-Identifier: MIT
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/stop_signal.h"

namespace vidid::cli {
namespace {

int wakePipe[2] = {-1, -1};
int wakeWrite = -1;
volatile sig_atomic_t stopRequested = 0;  // the signal, 0 until one came
struct sigaction previousInt {};
struct sigaction previousTerm {};
struct sigaction previousHangUp {};
bool hangUpTaken = false;

extern "C" void OnStop(int signal) {
    const int saved = errno;
    stopRequested = signal;
    const char stop = 1;
    if (wakeWrite >= 0) [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &stop, 1);
    errno = saved;
}

}  // namespace

StopSignal::StopSignal(HangUp hangUp) {
    if (::pipe(wakePipe) == 0) wakeWrite = wakePipe[1];
    struct sigaction action {};
    action.sa_handler = OnStop;
    // Interrupted writes restart, so no output is lost; the driver's own
    // waits carry on to their deadlines across the signal.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
    if (hangUp == HangUp::kStops && ::sigaction(SIGHUP, nullptr, &previousHangUp) == 0 &&
        previousHangUp.sa_handler != SIG_IGN) {
        hangUpTaken = ::sigaction(SIGHUP, &action, nullptr) == 0;
    }
}

StopSignal::~StopSignal() {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    if (hangUpTaken) ::sigaction(SIGHUP, &previousHangUp, nullptr);
    hangUpTaken = false;
    wakeWrite = -1;
    if (wakePipe[0] >= 0) {
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
        wakePipe[0] = wakePipe[1] = -1;
    }
}

bool StopSignal::Requested() const { return stopRequested != 0; }

int StopSignal::ExitStatus() const { return 128 + (stopRequested != 0 ? stopRequested : SIGINT); }

void StopSignal::SleepUntil(Clock::time_point until) const {
    while (!Requested()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return;
        pollfd ready{wakePipe[0], POLLIN, 0};
        ::poll(&ready, wakePipe[0] >= 0 ? 1 : 0,
               static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
}

}  // namespace vidid::cli
