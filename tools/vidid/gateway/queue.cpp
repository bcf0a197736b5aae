// SPDX-License-Identifier: MIT
#include "gateway/queue.h"

namespace vidid::cli::gateway {

void LineLoop(Line &line, Queue &queue) {
    Job *job = nullptr;
    while (queue.Pop(line.NextReopen(), job)) {
        if (const std::optional<Clock::time_point> at = line.NextReopen();
            at && Clock::now() >= *at) {
            line.Reopen(Clock::now());
        }
        if (job != nullptr) job->outcome.set_value(line.Run(job->request, Clock::now()));
    }
}

}  // namespace vidid::cli::gateway
