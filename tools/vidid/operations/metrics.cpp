// SPDX-License-Identifier: MIT
#include "operations/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vidid::cli::operations {
namespace {

constexpr double kLineSeconds[] = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 30};

// Floating point as the text format writes it: the shortest form that reads
// back the same, and +Inf for the last bucket.
std::string Number(double value) {
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value)) return "NaN";
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

void AddAtomic(std::atomic<double> &total, double value) {
    double seen = total.load(std::memory_order_relaxed);
    while (!total.compare_exchange_weak(seen, seen + value, std::memory_order_relaxed)) {
    }
}

std::string LabelText(const Labels &labels, const Labels &extra = {}) {
    if (labels.empty() && extra.empty()) return {};
    std::string text = "{";
    for (const Labels *set : {&labels, &extra}) {
        for (const auto &[key, value] : *set) {
            if (text.size() > 1) text += ',';
            text += key + "=\"" + EscapeLabel(value) + '"';
        }
    }
    return text + '}';
}

}  // namespace

std::string EscapeLabel(const std::string &value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string EscapeHelp(const std::string &help) {
    std::string out;
    for (const char c : help) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void SecondsCounter::Add(double seconds) { AddAtomic(value_, seconds); }

void Gauge::Add(double delta) { AddAtomic(value_, delta); }

Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.end()),
      buckets_(new std::atomic<std::uint64_t>[bounds.size() + 1]) {
    for (std::size_t i = 0; i <= bounds_.size(); ++i) buckets_[i].store(0);
}

void Histogram::Observe(double seconds) {
    const auto bucket = static_cast<std::size_t>(
        std::lower_bound(bounds_.begin(), bounds_.end(), seconds) - bounds_.begin());
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    AddAtomic(sum_, seconds);
    count_.fetch_add(1, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Take() const {
    Snapshot snapshot;
    std::uint64_t running = 0;
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
        running += buckets_[i].load(std::memory_order_relaxed);
        snapshot.cumulative.push_back(running);
    }
    snapshot.sum = sum_.load(std::memory_order_relaxed);
    // The count is the buckets' own, so that a scrape never shows a count
    // that its +Inf bucket does not hold.
    snapshot.count = running;
    return snapshot;
}

std::span<const double> LineSecondsBuckets() { return kLineSeconds; }

Registry::Series &Registry::SeriesOf(const std::string &name, const std::string &help, Type type,
                                     const Labels &labels) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto family = std::find_if(families_.begin(), families_.end(),
                               [&](const Family &f) { return f.name == name; });
    if (family == families_.end()) {
        families_.push_back({name, help, type, {}});
        family = std::prev(families_.end());
    }
    for (Series &series : family->series) {
        if (series.labels == labels) return series;
    }
    family->series.push_back({labels, nullptr, nullptr, nullptr, nullptr});
    return family->series.back();
}

Counter &Registry::CounterOf(const std::string &name, const std::string &help,
                             const Labels &labels) {
    Series &series = SeriesOf(name, help, Type::kCounter, labels);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!series.counter) series.counter = std::make_unique<Counter>();
    return *series.counter;
}

SecondsCounter &Registry::SecondsCounterOf(const std::string &name, const std::string &help,
                                           const Labels &labels) {
    Series &series = SeriesOf(name, help, Type::kCounter, labels);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!series.seconds) series.seconds = std::make_unique<SecondsCounter>();
    return *series.seconds;
}

Gauge &Registry::GaugeOf(const std::string &name, const std::string &help, const Labels &labels) {
    Series &series = SeriesOf(name, help, Type::kGauge, labels);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!series.gauge) series.gauge = std::make_unique<Gauge>();
    return *series.gauge;
}

Histogram &Registry::HistogramOf(const std::string &name, const std::string &help,
                                 const Labels &labels, std::span<const double> bounds) {
    Series &series = SeriesOf(name, help, Type::kHistogram, labels);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!series.histogram) series.histogram = std::make_unique<Histogram>(bounds);
    return *series.histogram;
}

std::string Registry::Render() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const Family &family : families_) {
        static constexpr const char *kTypes[] = {"counter", "gauge", "histogram"};
        text += "# HELP " + family.name + " " + EscapeHelp(family.help) + "\n";
        text += "# TYPE " + family.name + " " + kTypes[static_cast<int>(family.type)] + "\n";
        for (const Series &series : family.series) {
            if (series.counter) {
                text += family.name + LabelText(series.labels) + " " +
                        std::to_string(series.counter->Value()) + "\n";
            } else if (series.seconds) {
                text += family.name + LabelText(series.labels) + " " +
                        Number(series.seconds->Value()) + "\n";
            } else if (series.gauge) {
                text += family.name + LabelText(series.labels) + " " +
                        Number(series.gauge->Value()) + "\n";
            } else if (series.histogram) {
                const Histogram::Snapshot shot = series.histogram->Take();
                const std::vector<double> &bounds = series.histogram->Bounds();
                for (std::size_t i = 0; i <= bounds.size(); ++i) {
                    const double le = i < bounds.size() ? bounds[i] : INFINITY;
                    text += family.name + "_bucket" + LabelText(series.labels, {{"le", Number(le)}}) +
                            " " + std::to_string(shot.cumulative[i]) + "\n";
                }
                text += family.name + "_sum" + LabelText(series.labels) + " " + Number(shot.sum) + "\n";
                text += family.name + "_count" + LabelText(series.labels) + " " +
                        std::to_string(shot.count) + "\n";
            }
        }
    }
    return text;
}

}  // namespace vidid::cli::operations
