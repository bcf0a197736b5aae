// SPDX-License-Identifier: MIT
// The gateway's line core in virtual time, on a stand-in channel whose calls
// are scripted: the line's states (up, lost, on trial) and the doubling pause
// between reopens, the copy, and the policy, all without a port or a socket.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "driver/channel.h"
#include "scripted_channel.h"
#include "virtual_line.h"
#include "gateway/line.h"
#include "gateway/load.h"
#include "gateway/queue.h"

namespace {

using vidid::gateway_test::ReadOf;
using vidid::gateway_test::ScriptedChannel;
using vidid::gateway_test::VirtualLine;
using vidid::cli::Address;
using vidid::cli::Cause;
using vidid::cli::ChannelSettings;
using vidid::cli::Diagnosis;
using vidid::cli::gateway::Clock;
using vidid::cli::gateway::Counts;
using vidid::cli::gateway::Job;
using vidid::cli::gateway::Load;
using vidid::cli::gateway::Line;
using vidid::cli::gateway::LineOutcome;
using vidid::cli::gateway::LineRequest;
using vidid::cli::gateway::Policy;
using vidid::cli::gateway::Queue;
using std::chrono::milliseconds;

TEST(GatewayLine, ThreeLineFailuresInARowLoseTheLineAndItsRequestsAnswerClosed) {
    VirtualLine v;
    v.Start();
    // The channel takes one scripted cause per operation, in order. Once the script is empty,
    // operations succeed again.
    v.channel.operations = {Cause::kNoAnswer, Cause::kWrongReply};
    EXPECT_EQ(v.Read().cause, Cause::kNoAnswer);
    EXPECT_EQ(v.Read().cause, Cause::kWrongReply);
    EXPECT_EQ(v.line.state(), Line::State::kUp) << "two failures are no lost line";
    // The count of two carries over from the reads above, so this single failure is the third in a
    // row and loses the line. The three causes differ, which shows that the count runs over line
    // failures of whatever kind.
    v.channel.operations = {Cause::kPartReply};
    EXPECT_EQ(v.Read().cause, Cause::kPartReply);
    EXPECT_EQ(v.line.state(), Line::State::kLost);
    EXPECT_EQ(v.channel.closes, 1) << "a lost line's port is closed";
    const int calls = v.channel.lineCalls;
    EXPECT_EQ(v.Read().cause, Cause::kPortClosed);
    EXPECT_EQ(v.channel.lineCalls, calls) << "a lost line takes no request to the driver";
    // Nothing here moves v.now, so the loss happened at v.now and the first pause is the full 500
    // ms.
    EXPECT_EQ(*v.line.NextReopen(), v.now + milliseconds(500));
}

TEST(GatewayLine, AnAnswerThatIsNoLineFailureStartsTheCountAgain) {
    VirtualLine v;
    v.Start();
    // A missing DB and a refused address are answers: the line works.
    v.channel.operations = {Cause::kNoAnswer, Cause::kNoAnswer, Cause::kNoSuchDb,
                            Cause::kNoAnswer, Cause::kNoAnswer};
    // The count runs 1, 2, then back to 0 at kNoSuchDb, then 1, 2. Without the reset the fourth
    // read would be the third failure and would close the port.
    for (int i = 0; i < 5; ++i) v.Read();
    EXPECT_EQ(v.line.state(), Line::State::kUp);
    EXPECT_EQ(v.channel.closes, 0);
}

TEST(GatewayLine, EachFailedReopenDoublesThePauseUpToThirtySeconds) {
    VirtualLine v;
    v.channel.coldStartOpens = false;  // a port that is not there at start
    v.Start();
    ASSERT_EQ(v.line.state(), Line::State::kLost);
    v.channel.reopens = {false, false, false, false, false, false, false, false};
    std::vector<long> pauses;
    for (int i = 0; i < 8; ++i) pauses.push_back(v.WaitAndReopen().count());
    // Seven pauses double from 500 and the seventh would be 32000, so it is cut to 30000. The
    // eighth shows that the pause stays at the limit.
    EXPECT_EQ(pauses, (std::vector<long>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(v.line.state(), Line::State::kLost);
}

TEST(GatewayLine, AReopenedLineIsOnTrialUntilItsFirstOperation) {
    VirtualLine v;
    v.Start();
    v.channel.operations = {Cause::kNoAnswer, Cause::kNoAnswer, Cause::kNoAnswer};
    for (int i = 0; i < 3; ++i) v.Read();
    EXPECT_EQ(v.WaitAndReopen().count(), 500);
    // A port that opens proves nothing about the controller behind it, so a reopen leads to kTrial
    // and not to kUp.
    EXPECT_EQ(v.line.state(), Line::State::kTrial);
    // One failure on trial loses it again, and the pause goes on doubling.
    v.channel.operations = {Cause::kNoAnswer};
    EXPECT_EQ(v.Read().cause, Cause::kNoAnswer);
    EXPECT_EQ(v.line.state(), Line::State::kLost);
    // The successful reopen did not reset the pause: it goes from 500 to 1000, because the trial
    // failed before any answer came.
    EXPECT_EQ(v.WaitAndReopen().count(), 1000);
    // One answer on trial brings it back, and the pause starts again.
    EXPECT_TRUE(v.Read().Done());
    EXPECT_EQ(v.line.state(), Line::State::kUp);
    v.channel.operations = {Cause::kNoAnswer, Cause::kNoAnswer, Cause::kNoAnswer};
    for (int i = 0; i < 3; ++i) v.Read();
    EXPECT_EQ(v.WaitAndReopen().count(), 500);
}

TEST(GatewayLine, ALostLineForgetsItsCopy) {
    Policy policy;
    // A minute is far longer than the test's virtual time, so age cannot be what empties the copy.
    policy.maxAge = milliseconds(60000);
    VirtualLine v(policy);
    v.Start();
    ASSERT_TRUE(v.Read().Done());
    v.channel.operations = {Cause::kNoAnswer, Cause::kNoAnswer, Cause::kNoAnswer};
    // The failures must come from another DB. The word read above is still fresh, so reading it
    // again would be answered from the copy and would not reach the channel's script.
    for (int i = 0; i < 3; ++i) v.Read(6 * 256);
    ASSERT_EQ(v.line.state(), Line::State::kLost);
    EXPECT_EQ(v.Read().cause, Cause::kPortClosed) << "a word read before the loss is not vouched for";
}

TEST(GatewayLine, TheCopyAnswersFreshWordsAndABitWriteSendsTheNextReadToTheLine) {
    Policy policy;
    policy.maxAge = milliseconds(1000);
    VirtualLine v(policy);
    v.Start();
    ASSERT_TRUE(v.Read().Done());
    // 999 ms is the last millisecond below maxAge, so the copy still answers and lineCalls stays
    // at 1.
    v.now += milliseconds(999);
    ASSERT_TRUE(v.Read().Done());
    EXPECT_EQ(v.channel.lineCalls, 1) << "a word read 999 ms ago comes from the copy";
    EXPECT_EQ(v.counts.cacheHits.load(), 1U);
    // The age is now 1000 ms, counted from the read on the line. The hit at 999 ms did not renew
    // the word, or it would be 1 ms old here and come from the copy again.
    v.now += milliseconds(1);
    ASSERT_TRUE(v.Read().Done());
    EXPECT_EQ(v.channel.lineCalls, 2) << "a word read 1000 ms ago is read again";

    // The driver's bit write tells nothing of the word's other bits: the copy
    // must not answer with its old word and the new bit.
    LineRequest bits;
    bits.kind = LineRequest::Kind::kWriteBits;
    bits.word = 5 * 256;
    bits.bits = {{4, true}};
    ASSERT_TRUE(v.line.Run(bits, v.now).Done());
    const int calls = v.channel.lineCalls;
    ASSERT_TRUE(v.Read().Done());
    EXPECT_EQ(v.channel.lineCalls, calls + 1) << "after a bit write the word comes from the line";
    // The read after the write parsed its address last, so the write's address is the one before
    // it: DB 005, word 000, bit 04.
    EXPECT_EQ(v.channel.parsed.at(v.channel.parsed.size() - 2), "00500004");
}

TEST(GatewayLine, ARangeAcrossDbsIsOneBlockReadEach) {
    VirtualLine v;
    v.Start();
    // Word 1534 is word 254 of DB 5, so four words take 254 and 255 there and words 0 and 1 of DB
    // 6. That makes two block reads, at 005254 and 006000.
    const LineOutcome outcome = v.line.Run(ReadOf(5 * 256 + 254, 4), v.now);
    ASSERT_TRUE(outcome.Done());
    EXPECT_EQ(outcome.values, (std::vector<std::uint16_t>(4, 0x1234)));
    EXPECT_EQ(v.channel.parsed, (std::vector<std::string>{"005254", "006000"}));
    EXPECT_EQ(v.channel.lineCalls, 2);
}

// One policy and one single-word write. The field forbidden is the expected outcome, and it also
// decides whether the channel may see a call.
struct PolicyCase {
    const char *name;
    bool readOnly;
    std::vector<std::uint32_t> writeDbs;  // empty: every DB
    std::uint32_t word;
    bool forbidden;
};

TEST(GatewayLine, AWriteThePolicyForbidsNeverReachesTheLine) {
    for (const PolicyCase &c : {
             PolicyCase{"read-only", true, {}, 5 * 256, true},
             PolicyCase{"a DB of --write-db", false, {5, 7}, 5 * 256 + 3, false},
             PolicyCase{"another DB", false, {5, 7}, 6 * 256, true},
             PolicyCase{"every DB", false, {}, 200 * 256, false},
         }) {
        Policy policy;
        policy.readOnly = c.readOnly;
        // An empty list leaves writeDbs without a value, which permits every DB. A list gives it a
        // set that holds just the DBs named.
        if (!c.writeDbs.empty()) {
            policy.writeDbs.emplace();
            for (const std::uint32_t db : c.writeDbs) policy.writeDbs->set(db);
        }
        VirtualLine v(policy);
        v.Start();
        LineRequest write;
        write.kind = LineRequest::Kind::kWriteWords;
        write.word = c.word;
        write.values = {7};
        const LineOutcome outcome = v.line.Run(write, v.now);
        EXPECT_EQ(outcome.forbidden, c.forbidden) << c.name;
        // The count of calls shows that the check comes before the driver: a forbidden write
        // leaves it at 0. Start adds nothing to it, so a permitted write makes it exactly 1.
        EXPECT_EQ(v.channel.lineCalls, c.forbidden ? 0 : 1) << c.name;
    }
}

// A known load: six reads come at once, and each takes the line 100 ms.
TEST(GatewayLoad, TheLineLoopTellsHowBusyTheLineWasAndTheLongestWaitInTheQueue) {
    VirtualLine v;
    v.Start();
    // From here on each operation moves v.now forward by 100 ms. This is set after Start and
    // before start is taken, so the load is measured from a known instant.
    v.channel.clock = &v.now;
    v.channel.operationTime = milliseconds(100);
    const Clock::time_point start = v.now;
    Load load(start);
    Queue queue;
    std::deque<Job> jobs(6);
    std::vector<std::future<LineOutcome>> outcomes;
    // All six jobs are queued with the same time before the loop's thread exists, so the order and
    // the waits do not depend on how threads are scheduled.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].request = ReadOf(5 * 256 + static_cast<std::uint32_t>(i));
        jobs[i].queued = start;
        outcomes.push_back(jobs[i].outcome.get_future());
        ASSERT_TRUE(queue.Push(jobs[i]));
    }
    EXPECT_EQ(queue.OldestWaiting(), start);
    // The thread reads and moves v.now without a lock. That works because this thread leaves v
    // alone until the join.
    std::thread lineThread([&] {
        vidid::cli::gateway::LineLoop(v.line, queue, load, [&] { return v.now; });
    });
    // Waiting for all outcomes before Stop makes sure that the loop has run the six jobs and that
    // Stop cannot cut any of them off.
    for (auto &outcome : outcomes) EXPECT_TRUE(outcome.get().Done());
    queue.Stop();
    lineThread.join();

    // Six reads of 100 ms make 600 ms busy in a period of 1000, a share of 0.6. The sixth read
    // began after five others, at 500 ms. The join comes first so that the loop has recorded its
    // last job.
    const Load::Period first = load.Take(start + milliseconds(1000));
    EXPECT_EQ(first.length, milliseconds(1000));
    EXPECT_EQ(first.busy, milliseconds(600));
    EXPECT_DOUBLE_EQ(first.BusyShare(), 0.6);
    EXPECT_EQ(first.longestWait, milliseconds(500)) << "the sixth read waited for five";
    const Load::Period second = load.Take(start + milliseconds(2000));
    EXPECT_EQ(second.busy, milliseconds(0)) << "each period starts from nothing";
    EXPECT_EQ(second.longestWait, milliseconds(0));
}

// A long request counts in each period by its part, and a request still in
// the queue counts with its wait so far.
TEST(GatewayLoad, ARequestAcrossTwoSummariesCountsInEachByItsPart) {
    const Clock::time_point t0{std::chrono::hours(1)};
    Load load(t0);
    // The first time is when the request was queued, the second when it began: a wait of 300 ms.
    load.Began(t0 + milliseconds(100), t0 + milliseconds(400));
    // The request is still running, so its busy part so far is 1000 - 400 = 600 ms. The second
    // argument is when the oldest waiting request was queued: 1000 - 300 = 700 ms, more than the
    // 300 ms of the one that began.
    const Load::Period first = load.Take(t0 + milliseconds(1000), t0 + milliseconds(300));
    EXPECT_EQ(first.busy, milliseconds(600));
    EXPECT_EQ(first.longestWait, milliseconds(700)) << "the one still waiting counts";
    load.Ended(t0 + milliseconds(1500));
    const Load::Period second = load.Take(t0 + milliseconds(2000));
    // The rest of the request, from 1000 to 1500, falls in this period. Its wait of 300 ms
    // belonged to the first period and is not told twice.
    EXPECT_EQ(second.busy, milliseconds(500));
    EXPECT_DOUBLE_EQ(second.BusyShare(), 0.5);
    EXPECT_EQ(second.longestWait, milliseconds(0));
}

}  // namespace
