// Ctrl-C and SIGTERM as a request to stop after the driver call that runs: a
// call cannot be broken off, and only CloseCom leaves the port as it was.
#pragma once

#include <signal.h>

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
    // Sleeps until the time, or less when a stop is requested.
    void SleepUntil(Clock::time_point until) const;

private:
    int pipe_[2] = {-1, -1};
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

}  // namespace vidid::cli
