// SPDX-License-Identifier: MIT
// Counters, gauges and histograms in the Prometheus text format. The line
// threads change them as they go, each change a few atomic operations; a
// scrape renders what they hold then, and never waits for a line: no lock of
// the registry is held while a driver call runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vidid::cli::operations {

using Labels = std::vector<std::pair<std::string, std::string>>;

class Counter {
public:
    void Add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

// A counter of seconds (time spent busy, say), which only grows.
class SecondsCounter {
public:
    void Add(double seconds);
    double Value() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> value_{0.0};
};

class Gauge {
public:
    void Set(double value) { value_.store(value, std::memory_order_relaxed); }
    void Add(double delta);
    double Value() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> value_{0.0};
};

// Observations in seconds, counted in buckets by their upper bounds.
class Histogram {
public:
    explicit Histogram(std::span<const double> bounds);
    void Observe(double seconds);
    struct Snapshot {
        std::vector<std::uint64_t> cumulative;  // one a bound, then +Inf
        double sum = 0;
        std::uint64_t count = 0;
    };
    Snapshot Take() const;
    const std::vector<double> &Bounds() const { return bounds_; }

private:
    std::vector<double> bounds_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> buckets_;  // one a bound, then +Inf
    std::atomic<double> sum_{0.0};
    std::atomic<std::uint64_t> count_{0};
};

// Operation times on a serial line: from a read of a few words (tens of ms)
// to a write whose five attempts all ran out (tens of seconds).
std::span<const double> LineSecondsBuckets();

class Registry {
public:
    // The series of a family with these labels, made on first use. A family
    // keeps the type and help of its first series.
    Counter &CounterOf(const std::string &name, const std::string &help, const Labels &labels);
    SecondsCounter &SecondsCounterOf(const std::string &name, const std::string &help,
                                     const Labels &labels);
    Gauge &GaugeOf(const std::string &name, const std::string &help, const Labels &labels);
    Histogram &HistogramOf(const std::string &name, const std::string &help,
                           const Labels &labels, std::span<const double> bounds);

    // Every family, as Prometheus's text format (version 0.0.4) has it.
    std::string Render() const;

private:
    enum class Type { kCounter, kGauge, kHistogram };
    struct Series {
        Labels labels;
        std::unique_ptr<Counter> counter;
        std::unique_ptr<SecondsCounter> seconds;
        std::unique_ptr<Gauge> gauge;
        std::unique_ptr<Histogram> histogram;
    };
    struct Family {
        std::string name;
        std::string help;
        Type type;
        std::deque<Series> series;
    };
    Series &SeriesOf(const std::string &name, const std::string &help, Type type,
                     const Labels &labels);

    mutable std::mutex mutex_;  // the families and their series, never the values
    std::deque<Family> families_;
};

// A label value or help text as the text format quotes it.
std::string EscapeLabel(const std::string &value);
std::string EscapeHelp(const std::string &help);

}  // namespace vidid::cli::operations
