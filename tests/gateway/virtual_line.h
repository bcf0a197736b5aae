// SPDX-License-Identifier: MIT
// The gateway's line in virtual time on a channel whose calls are scripted,
// for the tests of the line core and of what its observers make of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "driver/channel.h"
#include "gateway/line.h"

namespace vidid::test {

using vidid::cli::Address;
using vidid::cli::Cause;
using vidid::cli::ChannelSettings;
using vidid::cli::Diagnosis;
using vidid::cli::gateway::Clock;
using vidid::cli::gateway::Counts;
using vidid::cli::gateway::Line;
using vidid::cli::gateway::LineOutcome;
using vidid::cli::gateway::LineRequest;
using vidid::cli::gateway::Policy;
using std::chrono::milliseconds;

// A channel whose operations end as the test says, the oldest first; done
// when nothing is scripted. It keeps what the line asked of it.
class ScriptedChannel : public vidid::cli::DriverChannel {
public:
    std::deque<Cause> operations;  // BlockRead and SingleWrite, in turn
    std::deque<bool> reopens;      // ReOpenCom: true opens
    bool coldStartOpens = true;
    std::vector<std::string> parsed;  // the address texts, in order
    int lineCalls = 0;
    int closes = 0;
    std::uint16_t word = 0x1234;  // what every read gives
    // Each BlockRead and SingleWrite moves this clock on by operationTime.
    Clock::time_point *clock = nullptr;
    milliseconds operationTime{0};
    // What the driver's messages would tell of each call.
    std::uint32_t retries = 0;
    std::uint32_t lineErrors = 0;

    std::int32_t ColdStart(const ChannelSettings &) override { return Open(coldStartOpens); }
    std::int32_t ReOpenCom() override {
        const bool opens = reopens.empty() || reopens.front();
        if (!reopens.empty()) reopens.pop_front();
        return Open(opens);
    }
    std::int32_t CloseCom() override {
        ++closes;
        open_ = false;
        return NUV_DONE;
    }
    bool PortOpen() const override { return open_; }
    std::int32_t ParseSingle(const std::string &text, std::optional<std::int32_t>,
                             Address &address) override {
        return Parse(text, address);
    }
    std::int32_t ParseBlock(const std::string &text, std::int32_t, Address &address) override {
        return Parse(text, address);
    }
    std::int32_t SingleRead(const Address &, std::uint16_t &value) override {
        value = word;
        return Operation();
    }
    std::int32_t BlockRead(const Address &, std::int32_t count,
                           std::vector<std::uint16_t> &values) override {
        values.assign(static_cast<std::size_t>(count), word);
        return Operation();
    }
    std::int32_t SingleWrite(const Address &, std::uint16_t) override { return Operation(); }
    Diagnosis Diagnose(std::int32_t) const override {
        return {last_, "scripted", {}, retries, lineErrors};
    }
    std::string Reason() const override { return "scripted"; }

private:
    std::int32_t Open(bool opens) {
        open_ = opens;
        last_ = opens ? Cause::kDone : Cause::kPortFailed;
        return opens ? NUV_DONE : NUV_REFUSED;
    }
    std::int32_t Parse(const std::string &text, Address &address) {
        parsed.push_back(text);
        address.db = static_cast<std::uint32_t>(std::stoul(text.substr(0, 3)));
        address.word = static_cast<std::uint32_t>(std::stoul(text.substr(3, 3)));
        address.bit = text.size() > 6 ? std::stoi(text.substr(6)) : -1;
        return NUV_DONE;
    }
    std::int32_t Operation() {
        ++lineCalls;
        if (clock != nullptr) *clock += operationTime;
        last_ = operations.empty() ? Cause::kDone : operations.front();
        if (!operations.empty()) operations.pop_front();
        return last_ == Cause::kDone ? NUV_DONE : NUV_FAILED;
    }

    bool open_ = false;
    Cause last_ = Cause::kDone;
};

inline LineRequest ReadOf(std::uint32_t word, std::uint32_t count = 1) {
    LineRequest request;
    request.word = word;
    request.count = count;
    return request;
}

// The line on its channel, with a virtual clock that the test moves on.
struct VirtualLine {
    explicit VirtualLine(Policy policy = {}) : line(channel, std::move(policy), counts, Log()) {}
    Line::Say Log() {
        return [this](const std::string &text) { said.push_back(text); };
    }
    void Start() { line.Start(ChannelSettings{"./line", "./line", 4, {}, 0}, now); }
    LineOutcome Read(std::uint32_t word = 5 * 256) { return line.Run(ReadOf(word), now); }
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
    Counts counts;
    std::vector<std::string> said;
    Line line;
    Clock::time_point now{std::chrono::hours(1)};
};

}  // namespace vidid::test
