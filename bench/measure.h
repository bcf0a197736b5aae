// SPDX-License-Identifier: MIT
// Clocks and the summary of a series of timed operations.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vidid::bench {

inline double Seconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double WallSeconds() { return Seconds(CLOCK_MONOTONIC); }
// CPU time of the calling thread only: the simulator's threads are not in it.
inline double ThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }

inline double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One operation as the caller's thread saw it.
struct Sample {
    double wall = 0.0;
    double cpu = 0.0;
};

// Times f() on the calling thread; f returns whether the operation succeeded.
template <typename F>
bool Timed(F &&f, Sample &sample) {
    const double wall = WallSeconds();
    const double cpu = ThreadCpuSeconds();
    const bool ok = f();
    sample.cpu = ThreadCpuSeconds() - cpu;
    sample.wall = WallSeconds() - wall;
    return ok;
}

struct Summary {
    std::size_t count = 0;
    std::size_t failures = 0;
    double median = 0.0;     // wall, seconds
    double p99 = 0.0;        // wall, seconds
    double cpuPerOp = 0.0;   // mean thread CPU, seconds
    double fastest = 0.0;    // wall, seconds
};

// The q-quantile by the nearest-rank rule: with few samples p99 is the largest.
inline double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(values.size()) + 0.999999);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline Summary Summarize(const std::vector<Sample> &samples, std::size_t failures) {
    Summary summary;
    summary.count = samples.size();
    summary.failures = failures;
    if (samples.empty()) return summary;
    std::vector<double> walls;
    double cpu = 0.0;
    for (const Sample &s : samples) {
        walls.push_back(s.wall);
        cpu += s.cpu;
    }
    summary.median = Quantile(walls, 0.5);
    summary.p99 = Quantile(walls, 0.99);
    summary.fastest = *std::min_element(walls.begin(), walls.end());
    summary.cpuPerOp = cpu / static_cast<double>(samples.size());
    return summary;
}

}  // namespace vidid::bench
