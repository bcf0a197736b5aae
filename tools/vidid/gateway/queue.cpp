// SPDX-License-Identifier: MIT
#include "gateway/queue.h"

namespace vidid::cli::gateway {

void LineLoop(Line &line, Queue &queue, Load &load, const std::function<Clock::time_point()> &now) {
    Job *job = nullptr;
    while (queue.Pop(line.NextReopen(), job)) {
        if (const std::optional<Clock::time_point> at = line.NextReopen(); at && now() >= *at) {
            line.Reopen(now());
        }
        if (job == nullptr) continue;
        const Clock::time_point began = now();
        load.Began(job->queued, began);
        LineOutcome outcome = line.Run(job->request, began);
        load.Ended(now());
        job->outcome.set_value(std::move(outcome));
    }
}

}  // namespace vidid::cli::gateway
