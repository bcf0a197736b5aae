// SPDX-License-Identifier: MIT
// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on Windows) as a request to stop
// after the driver call that runs: a call cannot be broken off, and only
// CloseCom leaves the port as it was. One at a time: the handlers are
// process-wide. Platform code (stop_signal_posix.cpp, _win32.cpp).
#pragma once

#include <chrono>

namespace vidid::cli {

class StopSignal {
public:
    using Clock = std::chrono::steady_clock;

    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    bool Requested() const;
    // What a shell expects of a program its signal ended: 128 + the signal
    // (130 for Ctrl-C, 143 for SIGTERM; 130 on Windows).
    int ExitStatus() const;
    // Sleeps until the time, or less when a stop is requested.
    void SleepUntil(Clock::time_point until) const;
};

}  // namespace vidid::cli
