// SPDX-License-Identifier: MIT
#include "gateway/queue.h"

#include <algorithm>

#include "gateway/scan.h"

namespace vidid::cli::gateway {
namespace {

constexpr Milliseconds kIdleMark{1000};

// The earlier of two times the loop must wake at; none when neither is set.
std::optional<Clock::time_point> Earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// One job on the line, its wait and its time told to the load and the observer.
void RunJob(Line &line, Job &job, Load &load, const std::function<Clock::time_point()> &now) {
    LineObserver *observer = line.Observer();
    const Clock::time_point began = now();
    load.Began(job.queued, began);
    if (observer != nullptr) observer->JobBegan(began - job.queued);
    LineOutcome outcome = line.Run(job.request, began);
    const Clock::time_point ended = now();
    load.Ended(ended);
    if (observer != nullptr) observer->JobEnded(ended - began);
    job.outcome.set_value(std::move(outcome));
}

}  // namespace

void LineLoop(Line &line, Queue &queue, Load &load, const std::function<Clock::time_point()> &now,
              Scanner *scanner) {
    LineObserver *observer = line.Observer();
    Job *job = nullptr;
    // With an observer, the thread wakes at least once a second to show it is alive.
    const auto wake = [&] {
        const std::optional<Clock::time_point> at =
            Earlier(line.NextReopen(), scanner ? scanner->NextDue() : std::nullopt);
        return observer != nullptr ? Earlier(at, Clock::now() + kIdleMark) : at;
    };
    while (queue.Pop(wake(), job)) {
        if (observer != nullptr) observer->Idle();
        if (const std::optional<Clock::time_point> at = line.NextReopen(); at && now() >= *at) {
            line.Reopen(now());
        }
        if (job != nullptr) RunJob(line, *job, load, now);
        if (scanner != nullptr) scanner->Step(line, now);
    }
}

}  // namespace vidid::cli::gateway
