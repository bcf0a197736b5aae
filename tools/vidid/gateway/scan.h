// SPDX-License-Identifier: MIT
// A line's scan classes: each class's tags read at its period, in the reads
// that cost the least line time (gateway/plan.h), on the line thread between
// clients' jobs; and the readings the scan keeps, which any thread may copy.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/line.h"
#include "gateway/plan.h"
#include "plant/plant.h"
#include "plant/reading.h"

namespace vidid::cli::gateway {

// A tag as the scan last read it.
struct ScannedTag {
    std::size_t tag = 0;  // in Plant::tags
    // Good with its value, stale (good once, but its last good read is older
    // than twice its class's period), or bad with the cause; never read yet
    // is bad too ("not read yet").
    plant::TagReading reading;
    std::optional<Clock::time_point> lastGood;
    Milliseconds age{0};  // since the last good read, at the snapshot
};

// All but Snapshot are the line thread's; Snapshot may be called from any
// thread, and holds the scan up only while it copies.
// A tag's reading after a line read that gave no words: bad, with the
// line's cause and the driver's message.
plant::TagReading FailedReading(const LineOutcome &outcome);

class Scanner {
public:
    // The scan classes of the plant's line `line` that hold tags of it. The
    // say is the line's, for a class that cannot keep its period.
    Scanner(const plant::Plant &plant, std::size_t line, LineTiming timing, Line::Say say,
            Clock::time_point start);

    // A line's timing from its channel's settings and its inter-frame gap.
    static LineTiming TimingOf(const ChannelSettings &channel, std::uint32_t interFrameGapMs);

    // When the scan next needs the line: now while a cycle is under way; none
    // when the line has no tags.
    std::optional<Clock::time_point> NextDue() const;
    // One read of the cycle under way, or the first of a cycle of every class
    // that is due; false when nothing was due. One read at a time, so that
    // the line loop can take a client's job between two.
    // The clock is the line's: read at each read's start and at a cycle's end.
    bool Step(Line &line, const std::function<Clock::time_point()> &clock);

    // Every tag of the line, in Plant::tags order, its quality as of now.
    std::vector<ScannedTag> Snapshot(Clock::time_point now) const;

    // A cycle is under way: some of its reads are still to run.
    bool Cycling() const { return nextRead_ < cycle_.size(); }
    // The planned reads of the cycle under way (or of the last one).
    std::vector<PlannedRead> CycleReads() const { return cycle_; }

    static constexpr Milliseconds kOverrunSayEvery{60000};

    // Told on the line thread as each cycle ends, with every tag of the line
    // as of then; set before the line thread starts.
    using CycleEnded = std::function<void(const std::vector<ScannedTag> &tags)>;
    void OnCycleEnd(CycleEnded ended) { ended_ = std::move(ended); }

    // Told on the line thread of each class in a cycle that ended: how long
    // the cycle took, and whether it overran the class's period.
    using ClassCycled = std::function<void(const std::string &scanClass, Clock::duration took,
                                           bool overran)>;
    void OnClassCycle(ClassCycled cycled) { cycled_ = std::move(cycled); }
    // The names of the line's classes.
    std::vector<std::string> ClassNames() const;

private:
    struct Class {
        std::string name;
        Milliseconds period{1000};
        std::vector<std::size_t> tags;  // into tags_
        Clock::time_point due{};
        std::optional<Clock::time_point> said;  // the last overrun message
    };
    void StartCycle(Clock::time_point now);
    void EndCycle(Clock::time_point now);
    void Keep(const PlannedRead &read, const LineOutcome &outcome, Clock::time_point at);

    std::vector<plant::Tag> tags_;  // the line's, copied
    LineTiming timing_;
    Line::Say say_;
    std::vector<Class> classes_;
    std::vector<Milliseconds> period_;  // of each tag's class
    std::vector<WordRun> runs_;         // of each tag
    // The cycle under way: its classes, its reads and the next one to run.
    std::vector<std::size_t> cycleClasses_;
    Clock::time_point cycleStart_{};
    std::vector<PlannedRead> cycle_;
    std::size_t nextRead_ = 0;
    std::vector<std::size_t> cycleTags_;  // into tags_, as the runs of the plan

    CycleEnded ended_;
    ClassCycled cycled_;
    mutable std::mutex mutex_;  // held only to copy readings in or out
    std::vector<ScannedTag> readings_;
};

}  // namespace vidid::cli::gateway
