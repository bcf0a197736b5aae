// SPDX-License-Identifier: MIT
#include "gateway/queue.h"

#include <algorithm>

#include "gateway/scan.h"

namespace vidid::cli::gateway {

namespace {

// The earlier of two times the loop must wake at; none when neither is set.
std::optional<Clock::time_point> Earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

void LineLoop(Line &line, Queue &queue, Load &load, const std::function<Clock::time_point()> &now,
              Scanner *scanner) {
    Job *job = nullptr;
    const auto wake = [&] {
        return Earlier(line.NextReopen(), scanner ? scanner->NextDue() : std::nullopt);
    };
    while (queue.Pop(wake(), job)) {
        if (const std::optional<Clock::time_point> at = line.NextReopen(); at && now() >= *at) {
            line.Reopen(now());
        }
        if (job != nullptr) {
            const Clock::time_point began = now();
            load.Began(job->queued, began);
            LineOutcome outcome = line.Run(job->request, began);
            load.Ended(now());
            job->outcome.set_value(std::move(outcome));
        }
        if (scanner != nullptr) scanner->Step(line, now);
    }
}

}  // namespace vidid::cli::gateway
