// SPDX-License-Identifier: MIT
// Whether every line thread still makes progress, for the service manager's
// watchdog: a thread marks progress whenever a driver call returns and at
// least once a second while it idles, so a thread that has shown none for
// longer than its line's worst-case operation is held in a call (or hung),
// and the watchdog is no longer fed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "driver/channel.h"

namespace vidid::cli::operations {

using Clock = std::chrono::steady_clock;

// The longest one read or write can take on this channel, whatever the
// controller and the line do (docs/configuration.md gives the bound and its
// terms): five attempts of purge, sends after the gap, a wait of the time-out
// for every byte still expected and the line time, and the line breaks.
std::chrono::milliseconds WorstCaseOperation(const ChannelSettings &settings,
                                             std::uint32_t interFrameGapMs,
                                             std::uint32_t largestBlock);

class Progress {
public:
    static constexpr std::chrono::milliseconds kIdleMark{1000};

    // A line, and the longest a driver call of it may take; its index.
    std::size_t AddLine(std::string name, std::chrono::milliseconds worstCall,
                        Clock::time_point now);
    // A line's worst call once it is known (its ColdStart read the gap),
    // before anyone asks which lines are stuck.
    void SetWorstCall(std::size_t line, std::chrono::milliseconds worstCall);
    void Mark(std::size_t line, Clock::time_point now);
    // The lines that showed no progress for longer than their worst call and
    // the idle mark: empty when the watchdog may be fed.
    std::vector<std::string> Stuck(Clock::time_point now) const;

private:
    struct Line {
        std::string name;
        std::chrono::milliseconds allowed;
        std::atomic<Clock::rep> last{0};
    };
    std::deque<Line> lines_;  // added before the threads start, never moved
};

}  // namespace vidid::cli::operations
