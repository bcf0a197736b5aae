// SPDX-License-Identifier: MIT
// The gateway's serial side, shared by every network client: one driver
// channel, the copy of the words it read, and the state of the line (up,
// lost, on trial after a reopen). Requests run one at a time on the thread
// that owns the channel; the time is the caller's, so that the states can be
// followed in virtual time.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/channel.h"
#include "gateway/observer.h"
#include "gateway/request.h"
#include "plant/plant.h"

namespace vidid::cli::gateway {

using Milliseconds = std::chrono::milliseconds;

// What clients may do on the line, and how long its words serve from the copy:
// the plant's, whether a plant file or the command line gave it.
using Policy = plant::Policy;

// Read by the periodic summary while the line runs.
struct Counts {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> lineOperations{0};  // BlockReads and SingleWrites
    std::atomic<std::uint64_t> failedOperations{0};
    std::atomic<std::uint64_t> cacheHits{0};       // reads answered from the copy alone
    std::atomic<std::uint64_t> failedRequests{0};  // answered with a failure, by any protocol
};

// The words as last read from the controller or written to it, with the time
// each was read; a word the gateway never read is not held.
class Copy {
public:
    Copy();
    bool Fresh(std::uint32_t word, std::uint32_t count, Clock::time_point now,
               Milliseconds maxAge) const;
    std::uint16_t Value(std::uint32_t word) const { return values_[word]; }
    void Store(std::uint32_t word, std::span<const std::uint16_t> values, Clock::time_point at);
    void Forget(std::uint32_t word);
    void Clear();

private:
    std::vector<std::uint16_t> values_;
    std::vector<Clock::time_point> readAt_;  // min(): not held
};

class Line {
public:
    using Say = std::function<void(const std::string &)>;
    using State = LineState;

    // Failed operations in a row after which the line counts as lost.
    static constexpr std::uint32_t kFailuresToLose = 3;
    static constexpr Milliseconds kFirstPause{500};
    static constexpr Milliseconds kLongestPause{30000};

    Line(DriverChannel &channel, Policy policy, Counts &counts, Say say)
        : channel_(channel), policy_(std::move(policy)), counts_(counts), say_(std::move(say)) {}

    // ColdStart with the port opened; a port that cannot be opened leaves the
    // line lost, to be reopened as after a loss.
    void Start(const ChannelSettings &settings, Clock::time_point now);
    LineOutcome Run(const LineRequest &request, Clock::time_point now);
    // A read of the scan's own, always on the line: its words go to the copy
    // for clients to be answered from. Not counted as a client's request.
    LineOutcome Refresh(std::uint32_t word, std::uint32_t count, Clock::time_point now);
    // While the line is lost: when the port is to be reopened.
    std::optional<Clock::time_point> NextReopen() const;
    // Reopens a lost line's port (the caller waits for NextReopen first).
    void Reopen(Clock::time_point now);
    bool Close();  // CloseCom, when the port is open
    State state() const { return state_; }
    // Tells the observer of every driver call, timed on this clock, and of
    // every change of state from now on.
    void Watch(LineObserver &observer, std::function<Clock::time_point()> clock) {
        observer_ = &observer;
        clock_ = std::move(clock);
    }
    LineObserver *Observer() const { return observer_; }

private:
    LineOutcome Read(const LineRequest &request, Clock::time_point now, Milliseconds maxAge);
    LineOutcome WriteWords(const LineRequest &request, Clock::time_point now);
    LineOutcome WriteBits(const LineRequest &request, Clock::time_point now);
    bool Writable(const LineRequest &request) const;
    // One call of the driver, diagnosed and told to the observer.
    Diagnosis Call(DriverCall::Kind kind, const std::function<std::int32_t()> &call,
                   std::int32_t &result);
    // A BlockRead or SingleWrite: counted, the line's state followed; the
    // diagnosis of its result.
    Diagnosis OnLine(DriverCall::Kind kind, const std::function<std::int32_t()> &call,
                     Clock::time_point now);
    void Enter(State state);
    void Lose(const std::string &why, Clock::time_point now);
    LineOutcome Failure(Cause cause, std::string reason = {});
    Milliseconds NextPause(Clock::time_point now);

    DriverChannel &channel_;
    Policy policy_;
    Counts &counts_;
    Say say_;
    std::string port_;
    Copy copy_;
    State state_ = State::kUp;
    std::uint32_t failuresInRow_ = 0;
    Milliseconds pause_ = kFirstPause;
    Clock::time_point reopenAt_{};
    LineObserver *observer_ = nullptr;
    std::function<Clock::time_point()> clock_;
};

}  // namespace vidid::cli::gateway
