// SPDX-License-Identifier: MIT
// How hard the line works between two summaries: the share of the time it
// was busy with requests, and the longest a request waited in the queue for
// it. Past about 70 % busy, waits grow fast; they are the only other sign of
// a line that carries too many clients. The line thread says when each job
// began and ended, the summary takes the figures; the times are the caller's.
#pragma once

#include <mutex>
#include <optional>

#include "gateway/line.h"

namespace vidid::cli::gateway {

class Load {
public:
    explicit Load(Clock::time_point start) : periodStart_(start) {}

    void Began(Clock::time_point queued, Clock::time_point at);
    void Ended(Clock::time_point at);

    struct Period {
        Clock::duration length{};
        Clock::duration busy{};
        Clock::duration longestWait{};
        double BusyShare() const;  // 0 to 1
    };
    // The period since the last Take, which ends now and starts the next. A
    // job on the line counts in each period by its part; the oldest job
    // still waiting (waitingSince) counts with its wait so far.
    Period Take(Clock::time_point now, std::optional<Clock::time_point> waitingSince = {});

private:
    std::mutex mutex_;
    Clock::time_point periodStart_;
    std::optional<Clock::time_point> running_;  // since when the line has its job
    Clock::duration busy_{};
    Clock::duration longestWait_{};
};

}  // namespace vidid::cli::gateway
