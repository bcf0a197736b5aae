// SPDX-License-Identifier: MIT
#include "gateway/load.h"

#include <algorithm>

namespace vidid::cli::gateway {

void Load::Began(Clock::time_point queued, Clock::time_point at) {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = at;
    longestWait_ = std::max(longestWait_, at - queued);
}

void Load::Ended(Clock::time_point at) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (running_) busy_ += at - std::max(*running_, periodStart_);
    running_.reset();
}

double Load::Period::BusyShare() const {
    if (length <= Clock::duration::zero()) return 0;
    return std::min(1.0, std::chrono::duration<double>(busy) / std::chrono::duration<double>(length));
}

Load::Period Load::Take(Clock::time_point now, std::optional<Clock::time_point> waitingSince) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Period period{now - periodStart_, busy_, longestWait_};
    if (running_) period.busy += now - std::max(*running_, periodStart_);
    if (waitingSince) period.longestWait = std::max(period.longestWait, now - *waitingSince);
    periodStart_ = now;
    busy_ = Clock::duration::zero();
    longestWait_ = Clock::duration::zero();
    return period;
}

}  // namespace vidid::cli::gateway
