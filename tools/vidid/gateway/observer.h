// SPDX-License-Identifier: MIT
// What a line shows whoever watches it (the metrics, the service manager's
// watchdog), in no protocol's terms: each driver call as it returns, each
// change of the line's state, each job the line thread takes from the queue,
// and that the thread is alive while it waits for work. Told on the line
// thread: an observer records and returns at once, and never calls back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "driver/cause.h"

namespace vidid::cli::gateway {

using Clock = std::chrono::steady_clock;

enum class LineState : std::uint8_t { kUp, kLost, kTrial };
constexpr std::string_view LineStateName(LineState state) {
    switch (state) {
    case LineState::kUp: return "up";
    case LineState::kLost: return "lost";
    case LineState::kTrial: return "trial";
    }
    return "?";
}

struct DriverCall {
    // The port's calls, then the two that go on the line.
    enum class Kind : std::uint8_t { kOpen, kReopen, kClose, kRead, kWrite };
    Kind kind = Kind::kRead;
    std::int32_t result = 0;
    Cause cause = Cause::kDone;
    std::uint32_t retries = 0;     // further attempts a read needed, as the driver told
    std::uint32_t lineErrors = 0;  // receives the port reported damaged bytes in
    Clock::duration took{};
};

class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void Called(const DriverCall &call) = 0;
    virtual void StateChanged(LineState state) = 0;
    // A job goes on the line after its wait in the queue, and is done.
    virtual void JobBegan(Clock::duration waited) = 0;
    virtual void JobEnded(Clock::duration took) = 0;
    // The line thread looked for work: after each job, and at least once a
    // second while there is none.
    virtual void Idle() = 0;
};

}  // namespace vidid::cli::gateway
