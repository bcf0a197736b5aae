// SPDX-License-Identifier: MIT
// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on Windows) as a request to stop
// after the driver call that runs: a call cannot be broken off, and only
// CloseCom leaves the port as it was. A daemon takes a hang-up (SIGHUP: its
// terminal or session closed) as one too. One at a time: the handlers are
// process-wide. Platform code (stop_signal_posix.cpp, _win32.cpp).
#pragma once

#include <chrono>

namespace vidid::cli {

class StopSignal {
public:
    using Clock = std::chrono::steady_clock;

    enum class HangUp { kEnds, kStops };  // kEnds: the signal's own default

    // A hang-up that the process was started to ignore (nohup) stays ignored.
    explicit StopSignal(HangUp hangUp = HangUp::kEnds);
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    bool Requested() const;
    // What a shell expects of a program its signal ended: 128 + the signal
    // (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP; 130 on Windows).
    int ExitStatus() const;
    // Sleeps until the time, or less when a stop is requested.
    void SleepUntil(Clock::time_point until) const;
};

}  // namespace vidid::cli
