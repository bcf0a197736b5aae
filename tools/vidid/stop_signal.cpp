/*
 * Turns SIGINT and SIGTERM into a flag to poll and a pipe byte that cuts a sleep short. The
 * constructor sets the write end before installing the handler, and the destructor restores the
 * old handlers before closing the pipe. Both share file-level state with the handler, so instances
 * must not overlap.
 */
#include "stop_signal.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vidid::cli {
namespace {

int wakeWrite = -1;
volatile sig_atomic_t stopRequested = 0;

extern "C" void OnStop(int) {
    // The write may change errno under the code the signal interrupted.
    const int saved = errno;
    stopRequested = 1;
    const char stop = 1;
    if (wakeWrite >= 0) [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &stop, 1);
    errno = saved;
}

}  // namespace

StopSignal::StopSignal() {
    if (::pipe(pipe_) == 0) wakeWrite = pipe_[1];
    struct sigaction action {};
    action.sa_handler = OnStop;
    // Interrupted writes restart, so no output is lost; the driver's own
    // waits carry on to their deadlines across the signal.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previousInt_);
    ::sigaction(SIGTERM, &action, &previousTerm_);
}

StopSignal::~StopSignal() {
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    wakeWrite = -1;
    if (pipe_[0] >= 0) {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
}

bool StopSignal::Requested() const { return stopRequested != 0; }

void StopSignal::SleepUntil(Clock::time_point until) const {
    while (!Requested()) {
        // Rounded up, 0.4 ms left waits 1 ms; truncated to 0 it would return early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return;
        pollfd ready{pipe_[0], POLLIN, 0};
        ::poll(&ready, pipe_[0] >= 0 ? 1 : 0,
               static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
}

}  // namespace vidid::cli
