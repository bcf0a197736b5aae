// SPDX-License-Identifier: MIT
// A line's scan classes in virtual time, on the scripted channel: when each
// class is due, the reads of a cycle, staleness, bad with the line's cause,
// the overrun message, a client answered from what the scan read, and the
// line loop taking turns between clients and the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "gateway/line.h"
#include "gateway/load.h"
#include "gateway/queue.h"
#include "gateway/scan.h"
#include "plant/plant.h"
#include "scripted_channel.h"

namespace {

using std::chrono::milliseconds;
using vidid::cli::Cause;
using vidid::cli::ChannelSettings;
using vidid::cli::gateway::Clock;
using vidid::cli::gateway::Counts;
using vidid::cli::gateway::Job;
using vidid::cli::gateway::Line;
using vidid::cli::gateway::LineOutcome;
using vidid::cli::gateway::LineTiming;
using vidid::cli::gateway::Load;
using vidid::cli::gateway::Policy;
using vidid::cli::gateway::Queue;
using vidid::cli::gateway::ScannedTag;
using vidid::cli::gateway::Scanner;
using vidid::cli::plant::Quality;
using vidid::gateway_test::ReadOf;
using vidid::gateway_test::ScriptedChannel;

// Builds a tag on the word `word` of DB `db`. `line` and `scan` are indices into the plant's
// `lines` and `scans`, so both must exist in the plant the tag goes into.
vidid::cli::plant::Tag TagOf(const char *name, std::size_t line, std::size_t scan, std::uint32_t db,
                             std::uint32_t word) {
    vidid::cli::plant::Tag tag;
    tag.name = name;
    tag.line = line;
    tag.scan = scan;
    tag.address = {db, word, -1};
    return tag;  // KF: one word
}

// Two classes on line 0: fast (100 ms) with words 0 and 1 of DB 5, slow
// (1 s) with word 100 of DB 5; a tag of line 1 the scan of line 0 leaves.
vidid::cli::plant::Plant TwoClasses() {
    vidid::cli::plant::Plant plant;
    plant.lines.resize(2);
    plant.scans = {{"fast", milliseconds(100), {}}, {"slow", milliseconds(1000), {}}};
    // The order matters to the tests: a snapshot names a tag by its index here, so "b" is 1 and
    // "c" is 2. "a" and "b" are neighbours and share one read; "c" lies 98 words past them and
    // gets its own.
    plant.tags = {TagOf("a", 0, 0, 5, 0), TagOf("b", 0, 0, 5, 1), TagOf("c", 0, 1, 5, 100),
                  TagOf("other", 1, 0, 5, 2)};
    return plant;
}

// Ties a line and a scanner to one scripted channel and one virtual clock, `now`. The log callback
// and `channel.clock` both hold this object's address, so it must stay where it was built. A test
// moves time by setting `now`; the channel moves it too when `operationTime` is set.
struct ScannedLine {
    explicit ScannedLine(Policy policy = {})
        : line(channel, std::move(policy), counts, Log()),
          scanner(TwoClasses(), 0, LineTiming{}, Log(), now) {
        line.Start(ChannelSettings{"./line", "./line", 4, {}, 0}, now);
        channel.clock = &now;
    }
    Line::Say Log() {
        return [this](const std::string &text) { said.push_back(text); };
    }
    // Carries out one planned read, starting a cycle first if one is due, and returns false when
    // nothing is due. The time goes in as a callable because a read may move `now` before it
    // returns.
    bool Step() {
        return scanner.Step(line, [this] { return now; });
    }
    // Runs one whole cycle, which must be due. A failed ASSERT leaves only this function, so the
    // calling test goes on after it.
    void Cycle() {
        ASSERT_TRUE(Step()) << "no cycle was due";
        while (scanner.Cycling()) Step();
    }
    int Overruns() const {
        int n = 0;
        for (const std::string &text : said)
            n += text.find("cannot keep its period") != std::string::npos;
        return n;
    }

    // Members are built in the order declared: `line` and `scanner` use `now`, `channel`, `counts`
    // and `said`, so they must come last. Starting an hour past the epoch keeps `now` distinct
    // from a default time point.
    Clock::time_point now{std::chrono::hours(1)};
    ScriptedChannel channel;
    Counts counts;
    std::vector<std::string> said;
    Line line;
    Scanner scanner;
};

TEST(GatewayScan, EachClassIsReadAtItsPeriodInTheCyclesPlannedReads) {
    ScannedLine v;
    const Clock::time_point start = v.now;
    EXPECT_EQ(v.scanner.NextDue(), start) << "every class is due at once";
    // The first cycle takes both classes: 5.0+2 and, 98 words on, 5.100+1.
    ASSERT_TRUE(v.Step());
    EXPECT_EQ(v.scanner.NextDue(), start) << "a cycle under way is due until its last read";
    ASSERT_TRUE(v.Step());
    EXPECT_EQ(v.channel.blockReads, (std::vector<std::string>{"5.0+2", "5.100+1"}));
    EXPECT_EQ(v.scanner.NextDue(), start + milliseconds(100));
    // One millisecond short of the fast period, then exactly on it: a class is due from the
    // instant its period ends.
    v.now = start + milliseconds(99);
    EXPECT_FALSE(v.Step()) << "nothing is due before the fast class's period";
    v.now = start + milliseconds(100);
    v.Cycle();
    EXPECT_EQ(v.channel.blockReads.back(), "5.0+2") << "only the fast class was due";
    EXPECT_EQ(v.channel.blockReads.size(), 3U);
    // The fast class has missed several periods by now, yet is read once: 3 reads so far plus one
    // cycle of 2 make 5.
    v.now = start + milliseconds(1000);
    v.Cycle();
    EXPECT_EQ(v.channel.blockReads.size(), 5U) << "both classes again, at the slow one's period";
    EXPECT_EQ(v.counts.requests.load(), 0U) << "the scan's reads are no client's requests";
    EXPECT_EQ(v.counts.lineOperations.load(), 5U);
}

TEST(GatewayScan, AGoodTagTurnsStaleOnceItsLastGoodReadIsOlderThanTwicePeriod) {
    ScannedLine v;
    // The channel's words are keyed by DB x 256 + word, so this is word 1 of DB 5, tag "b".
    v.channel.words[5 * 256 + 1] = 7;
    const Clock::time_point read = v.now;
    v.Cycle();
    // Exactly twice the period is still good; the limit must be passed. No step runs between the
    // two snapshots, so staleness follows from the time asked about alone.
    std::vector<ScannedTag> tags = v.scanner.Snapshot(read + milliseconds(200));
    ASSERT_EQ(tags.size(), 3U) << "the line's own tags, not line 1's";
    EXPECT_EQ(tags[1].tag, 1U);
    EXPECT_EQ(tags[1].reading.quality, Quality::kGood);
    ASSERT_TRUE(tags[1].reading.value.has_value());
    EXPECT_EQ(tags[1].reading.value->number, 7.0);
    EXPECT_EQ(tags[1].age, milliseconds(200));
    tags = v.scanner.Snapshot(read + milliseconds(201));
    EXPECT_EQ(tags[1].reading.quality, Quality::kStale) << "fast: 2 x 100 ms";
    EXPECT_EQ(tags[1].age, milliseconds(201));
    EXPECT_EQ(tags[1].lastGood, read);
    EXPECT_EQ(tags[2].reading.quality, Quality::kGood) << "slow: 2 x 1 s";
}

TEST(GatewayScan, AFailedReadMakesItsTagsBadWithTheLinesCauseAndKeepsTheLastGoodTime) {
    ScannedLine v;
    const ScannedTag never = v.scanner.Snapshot(v.now)[0];
    EXPECT_EQ(never.reading.quality, Quality::kBad);
    EXPECT_EQ(never.reading.why, "not read yet");
    const Clock::time_point good = v.now;
    v.Cycle();
    v.now += milliseconds(100);
    // One scripted failure is enough: only the fast class is due at 100 ms, and its single read
    // carries both "a" and "b".
    v.channel.operations = {Cause::kNoAnswer};
    v.Cycle();
    const std::vector<ScannedTag> tags = v.scanner.Snapshot(v.now);
    for (std::size_t k : {0, 1}) {
        EXPECT_EQ(tags[k].reading.quality, Quality::kBad) << k;
        EXPECT_EQ(tags[k].reading.cause, Cause::kNoAnswer) << k;
        EXPECT_EQ(tags[k].reading.reason, "scripted") << k << ": the driver's message";
        EXPECT_EQ(tags[k].lastGood, good) << k;
        EXPECT_EQ(tags[k].age, milliseconds(100)) << k;
    }
    EXPECT_EQ(tags[2].reading.quality, Quality::kGood) << "another read's tag";

    // A lost line answers closed at once: the scan goes on, its tags bad.
    v.channel.operations = {Cause::kNoAnswer, Cause::kNoAnswer};
    v.now += milliseconds(100);
    v.Cycle();
    v.now += milliseconds(100);
    v.Cycle();
    ASSERT_EQ(v.line.state(), Line::State::kLost);
    const int calls = v.channel.lineCalls;
    v.now += milliseconds(100);
    v.Cycle();
    // The cycle ran without reaching the channel, and the cause changes from no answer to port
    // closed.
    EXPECT_EQ(v.channel.lineCalls, calls);
    EXPECT_EQ(v.scanner.Snapshot(v.now)[0].reading.cause, Cause::kPortClosed);
}

TEST(GatewayScan, AClientsReadOfAFreshTagIsAnsweredFromTheCopy) {
    Policy policy;
    policy.maxAge = milliseconds(500);
    ScannedLine v(policy);
    v.Cycle();
    const int calls = v.channel.lineCalls;
    v.now += milliseconds(50);
    // Words 0 and 1 of DB 5 are just what the fast class's read brought in 50 ms ago, well within
    // the 500 ms allowed.
    const LineOutcome outcome = v.line.Run(ReadOf(5 * 256, 2), v.now);
    ASSERT_TRUE(outcome.Done());
    EXPECT_EQ(v.channel.lineCalls, calls) << "the scan's words were fresh";
    EXPECT_EQ(v.counts.cacheHits.load(), 1U);
}

TEST(GatewayScan, AClassThatCannotKeepItsPeriodSaysSoOnceAMinute) {
    ScannedLine v;
    v.channel.operationTime = milliseconds(80);
    v.Cycle();  // two reads of 80 ms: 160 ms against the fast class's 100
    ASSERT_EQ(v.Overruns(), 1);
    EXPECT_NE(v.said.back().find("scan class fast cannot keep its period of 100 ms: a cycle "
                                 "takes 160 ms"),
              std::string::npos)
        << v.said.back();
    // The fast class fell due at 100 ms but the cycle ended at 160 ms, so its due time is now, not
    // in the past.
    EXPECT_EQ(v.scanner.NextDue(), v.now) << "the next cycle starts at once, no backlog";
    // One read alone keeps the fast class's period; both classes, every
    // second, do not.
    const Clock::time_point first = v.now;
    const auto runUntil = [&](milliseconds after) {
        while (v.now - first < after) {
            // A due time may already have passed while a cycle ran; taking the later of the two
            // keeps the clock from going backwards.
            v.now = std::max(v.now, *v.scanner.NextDue());
            v.Cycle();
        }
    };
    runUntil(milliseconds(59000));
    EXPECT_EQ(v.Overruns(), 1) << "at most once a minute";
    runUntil(milliseconds(60100));
    EXPECT_EQ(v.Overruns(), 2);
    EXPECT_NE(v.said.back().find("a cycle takes 160 ms"), std::string::npos) << v.said.back();
}

// Three client reads wait when a cycle of two reads is due: they take turns.
TEST(GatewayScan, TheLineLoopTakesTurnsBetweenWaitingJobsAndScanReads) {
    ScannedLine v;
    v.channel.operationTime = milliseconds(10);
    Load load(v.now);
    Queue queue;
    std::deque<Job> jobs(3);
    std::vector<std::future<LineOutcome>> outcomes;
    for (Job &job : jobs) {
        job.request = ReadOf(7 * 256);
        job.queued = v.now;
        outcomes.push_back(job.outcome.get_future());
        // All three jobs are queued before the thread starts, which makes the order of turns below
        // predictable. Each future is taken before its job is handed over.
        ASSERT_TRUE(queue.Push(job));
    }
    // A copy, because the line thread moves `v.now` while this thread takes snapshots.
    const Clock::time_point start = v.now;
    // Use only EXPECT from here to the join: a failed ASSERT would return with the thread still
    // joinable, and its destructor would end the program.
    std::thread lineThread([&] {
        vidid::cli::gateway::LineLoop(v.line, queue, load, [&] { return v.now; }, &v.scanner);
    });
    // Another thread's snapshots while the scan runs (ThreadSanitizer watches).
    for (int i = 0; i < 50; ++i) EXPECT_EQ(v.scanner.Snapshot(start).size(), 3U);
    for (auto &outcome : outcomes) EXPECT_TRUE(outcome.get().Done());
    queue.Stop();
    // The channel and `v.now` may be read from this thread only after the join.
    lineThread.join();
    // A client goes first, then the scan, in turn. Five operations of 10 ms take 50 ms, short of
    // the fast class's 100 ms, so no second cycle adds reads.
    EXPECT_EQ(v.channel.blockReads,
              (std::vector<std::string>{"7.0+1", "5.0+2", "7.0+1", "5.100+1", "7.0+1"}));
    for (const ScannedTag &tag : v.scanner.Snapshot(v.now)) {
        EXPECT_EQ(tag.reading.quality, Quality::kGood) << tag.tag;
    }
}

}  // namespace
