// SPDX-License-Identifier: MIT
#include "gateway/scan.h"

#include <utility>

namespace vidid::cli::gateway {
namespace {

std::int32_t ResultOf(Cause cause) {
    // A refusal put nothing on the line, as the driver's result 1 says.
    return cause == Cause::kPortClosed || cause == Cause::kAddressRefused ? NUV_REFUSED
                                                                          : NUV_FAILED;
}

std::string Millis(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<Milliseconds>(duration).count()) + " ms";
}

}  // namespace

plant::TagReading FailedReading(const LineOutcome &outcome) {
    return plant::Failed(ResultOf(outcome.cause), Diagnosis{outcome.cause, outcome.reason, {}});
}

Scanner::Scanner(const plant::Plant &plant, std::size_t line, LineTiming timing, Line::Say say,
                 Clock::time_point start)
    : timing_(timing), say_(std::move(say)) {
    std::vector<std::optional<std::size_t>> classOf(plant.scans.size());
    for (std::size_t i = 0; i < plant.tags.size(); ++i) {
        const plant::Tag &tag = plant.tags[i];
        if (tag.line != line || tag.scan >= plant.scans.size()) continue;
        const plant::ScanClass &scan = plant.scans[tag.scan];
        if (!classOf[tag.scan]) {
            classOf[tag.scan] = classes_.size();
            classes_.push_back({scan.name, scan.period, {}, start, {}});
        }
        classes_[*classOf[tag.scan]].tags.push_back(tags_.size());
        tags_.push_back(tag);
        period_.push_back(scan.period);
        runs_.push_back({tag.address.db, tag.address.word, tag.Words()});
        ScannedTag scanned;
        scanned.tag = i;
        scanned.reading.why = "not read yet";
        scanned.reading.cause = Cause::kUnknown;
        readings_.push_back(std::move(scanned));
    }
}

LineTiming Scanner::TimingOf(const ChannelSettings &channel, std::uint32_t interFrameGapMs) {
    const LineSettings &line = channel.line;
    // Stop bits: the Win32 codes, one and a half counted as two.
    const std::uint32_t stop = line.stopBits == 0 ? 1 : 2;
    const std::uint32_t parity = line.parity == 0 ? 0 : 1;
    return {line.baud, 1 + line.dataBits + parity + stop, interFrameGapMs};
}

std::optional<Clock::time_point> Scanner::NextDue() const {
    if (nextRead_ < cycle_.size()) return cycleStart_;
    std::optional<Clock::time_point> due;
    for (const Class &c : classes_) {
        if (!due || c.due < *due) due = c.due;
    }
    return due;
}

void Scanner::StartCycle(Clock::time_point now) {
    cycleStart_ = now;
    cycleClasses_.clear();
    cycleTags_.clear();
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        if (classes_[i].due > now) continue;
        cycleClasses_.push_back(i);
        cycleTags_.insert(cycleTags_.end(), classes_[i].tags.begin(), classes_[i].tags.end());
    }
    std::vector<WordRun> runs;
    for (const std::size_t k : cycleTags_) runs.push_back(runs_[k]);
    cycle_ = PlanReads(runs, timing_);
    nextRead_ = 0;
}

void Scanner::EndCycle(Clock::time_point end) {
    for (const std::size_t i : cycleClasses_) {
        Class &c = classes_[i];
        const Clock::time_point next = c.due + c.period;
        if (cycled_) cycled_(c.name, end - cycleStart_, end > next);
        // Late only by the wait for the line: the period holds from its due time.
        if (end <= next) {
            c.due = next;
            continue;
        }
        // A cycle that ends past the next due time starts the next at once;
        // no backlog of missed cycles.
        c.due = end;
        if (c.said && end - *c.said < kOverrunSayEvery) continue;
        c.said = end;
        say_("scan class " + c.name + " cannot keep its period of " + Millis(c.period) +
             ": a cycle takes " + Millis(end - cycleStart_) + " (" + std::to_string(cycle_.size()) +
             " read" + (cycle_.size() == 1 ? "" : "s") + " of " +
             std::to_string(cycleTags_.size()) + " tags)");
    }
    cycleClasses_.clear();
    if (ended_) ended_(Snapshot(end));
}

void Scanner::Keep(const PlannedRead &read, const LineOutcome &outcome, Clock::time_point at) {
    std::vector<std::pair<std::size_t, plant::TagReading>> kept;
    for (const std::size_t r : read.runs) {
        const std::size_t k = cycleTags_[r];
        if (!outcome.Done()) {
            kept.emplace_back(k, FailedReading(outcome));
            continue;
        }
        const std::span<const std::uint16_t> words(outcome.values);
        kept.emplace_back(k, plant::FromWords(tags_[k], words.subspan(runs_[k].first - read.first,
                                                                      runs_[k].count)));
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[k, reading] : kept) {
        ScannedTag &scanned = readings_[k];
        if (reading.quality == plant::Quality::kGood) scanned.lastGood = at;
        scanned.reading = std::move(reading);
    }
}

bool Scanner::Step(Line &line, const std::function<Clock::time_point()> &clock) {
    const Clock::time_point now = clock();
    if (nextRead_ >= cycle_.size()) {
        const std::optional<Clock::time_point> due = NextDue();
        if (!due || *due > now) return false;
        StartCycle(now);
    }
    if (nextRead_ < cycle_.size()) {
        const PlannedRead &read = cycle_[nextRead_++];
        Keep(read, line.Refresh(read.db * kWordsPerDb + read.first, read.count, now), now);
    }
    if (nextRead_ >= cycle_.size()) EndCycle(clock());
    return true;
}

std::vector<std::string> Scanner::ClassNames() const {
    std::vector<std::string> names;
    for (const Class &c : classes_) names.push_back(c.name);
    return names;
}

std::vector<ScannedTag> Scanner::Snapshot(Clock::time_point now) const {
    std::vector<ScannedTag> copy;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        copy = readings_;
    }
    for (std::size_t k = 0; k < copy.size(); ++k) {
        ScannedTag &scanned = copy[k];
        if (!scanned.lastGood) continue;
        scanned.age = std::chrono::duration_cast<Milliseconds>(now - *scanned.lastGood);
        if (scanned.reading.quality == plant::Quality::kGood && scanned.age > 2 * period_[k]) {
            scanned.reading.quality = plant::Quality::kStale;
        }
    }
    return copy;
}

}  // namespace vidid::cli::gateway
