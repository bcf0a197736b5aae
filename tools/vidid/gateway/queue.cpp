// SPDX-License-Identifier: MIT
#include "gateway/queue.h"

#include <algorithm>

namespace vidid::cli::gateway {
namespace {

constexpr Milliseconds kIdleMark{1000};

// The reopen's time, or with an observer the next idle mark if sooner.
std::optional<Clock::time_point> WakeAt(const Line &line) {
    std::optional<Clock::time_point> at = line.NextReopen();
    if (line.Observer() == nullptr) return at;
    const Clock::time_point mark = Clock::now() + kIdleMark;
    return at ? std::min(*at, mark) : mark;
}

}  // namespace

void LineLoop(Line &line, Queue &queue, Load &load, const std::function<Clock::time_point()> &now) {
    LineObserver *observer = line.Observer();
    Job *job = nullptr;
    while (queue.Pop(WakeAt(line), job)) {
        if (observer != nullptr) observer->Idle();
        if (const std::optional<Clock::time_point> at = line.NextReopen(); at && now() >= *at) {
            line.Reopen(now());
        }
        if (job == nullptr) continue;
        const Clock::time_point began = now();
        load.Began(job->queued, began);
        if (observer != nullptr) observer->JobBegan(began - job->queued);
        LineOutcome outcome = line.Run(job->request, began);
        const Clock::time_point ended = now();
        load.Ended(ended);
        if (observer != nullptr) observer->JobEnded(ended - began);
        job->outcome.set_value(std::move(outcome));
    }
}

}  // namespace vidid::cli::gateway
