// SPDX-License-Identifier: MIT
// The gateway's line on a scripted channel, with a virtual clock that the
// test moves on: for the tests of the line core and of what its observers
// make of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gateway/line.h"
#include "scripted_channel.h"

namespace vidid::gateway_test {

struct VirtualLine {
    explicit VirtualLine(cli::gateway::Policy policy = {})
        : line(channel, std::move(policy), counts, Log()) {}
    cli::gateway::Line::Say Log() {
        return [this](const std::string &text) { said.push_back(text); };
    }
    void Start() { line.Start(cli::ChannelSettings{"./line", "./line", 4, {}, 0}, now); }
    cli::gateway::LineOutcome Read(std::uint32_t word = 5 * 256) {
        return line.Run(ReadOf(word), now);
    }
    // Moves the clock to the next reopen and reopens; the pause waited.
    milliseconds WaitAndReopen() {
        const auto at = line.NextReopen();
        EXPECT_TRUE(at.has_value()) << "the line is not lost";
        const auto waited = std::chrono::duration_cast<milliseconds>(*at - now);
        now = *at;
        line.Reopen(now);
        return waited;
    }

    ScriptedChannel channel;
    cli::gateway::Counts counts;
    std::vector<std::string> said;
    cli::gateway::Line line;
    Clock::time_point now{std::chrono::hours(1)};
};

}  // namespace vidid::gateway_test
