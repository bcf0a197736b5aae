// SPDX-License-Identifier: MIT
// The requests of every client on their way to the one line, in the order
// they came, and the line thread that runs them one at a time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "gateway/line.h"
#include "gateway/load.h"

namespace vidid::cli::gateway {

// One request on its way to the line, and its outcome on the way back.
struct Job {
    LineRequest request;
    Clock::time_point queued;  // when it came whole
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
    std::size_t Length() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size();
    }
    // When the job that has waited longest came; none while nothing waits.
    std::optional<Clock::time_point> OldestWaiting() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.empty()) return std::nullopt;
        return jobs_.front()->queued;
    }
    // The jobs still waiting are answered 0A; the one running finishes.
    void Stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Job *job : jobs_) job->outcome.set_value({Cause::kPortClosed, false, {}, {}});
        jobs_.clear();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job *> jobs_;
    bool stopping_ = false;
};

class Scanner;

// Runs the queue's jobs on the line until the queue stops, and reopens a lost
// line when its pause is over; each job's time goes to the load, and to the
// line's observer, which also hears from the thread at least once a second
// while it idles. With a scanner, its due cycles run between the jobs, one
// read for each job that waits, so that neither starves the other: a client
// waits for at most one scan read, and a busy queue slows the scan but never
// stops it. The clock is the caller's, as the line's is.
void LineLoop(Line &line, Queue &queue, Load &load, const std::function<Clock::time_point()> &now,
              Scanner *scanner = nullptr);

}  // namespace vidid::cli::gateway
