// SPDX-License-Identifier: MIT
// The requests of every client on their way to the one line, in the order
// they came, and the line thread that runs them one at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "gateway/line.h"

namespace vidid::cli::gateway {

// One request on its way to the line, and its outcome on the way back.
struct Job {
    LineRequest request;
    std::promise<LineOutcome> outcome;
};

class Queue {
public:
    // False when the gateway stops: the job will not run.
    bool Push(Job &job) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(&job);
        ready_.notify_one();
        return true;
    }
    // The next job in arrival order, or null at the deadline; false when stopping.
    bool Pop(std::optional<Clock::time_point> until, Job *&job) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto due = [&] { return stopping_ || !jobs_.empty(); };
        if (until) {
            ready_.wait_until(lock, *until, due);
        } else {
            ready_.wait(lock, due);
        }
        job = nullptr;
        if (stopping_) return false;
        if (!jobs_.empty()) {
            job = jobs_.front();
            jobs_.pop_front();
        }
        return true;
    }
    // The jobs still waiting are answered 0A; the one running finishes.
    void Stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Job *job : jobs_) job->outcome.set_value({Cause::kPortClosed, false, {}});
        jobs_.clear();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job *> jobs_;
    bool stopping_ = false;
};

// Runs the queue's jobs on the line until the queue stops, and reopens a lost
// line when its pause is over.
void LineLoop(Line &line, Queue &queue);

}  // namespace vidid::cli::gateway
