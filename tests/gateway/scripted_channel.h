// SPDX-License-Identifier: MIT
// A stand-in driver channel for the gateway's tests in virtual time: its
// operations end as the test scripts them, and it keeps what it was asked.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/channel.h"
#include "gateway/line.h"

namespace vidid::gateway_test {

using cli::Cause;
using cli::gateway::Clock;
using cli::gateway::LineRequest;
using std::chrono::milliseconds;

// A channel whose operations end as the test says, the oldest first; done
// when nothing is scripted. It keeps what the line asked of it.
class ScriptedChannel : public cli::DriverChannel {
public:
    std::deque<Cause> operations;  // BlockRead and SingleWrite, in turn
    std::deque<bool> reopens;      // ReOpenCom: true opens
    bool coldStartOpens = true;
    std::vector<std::string> parsed;  // the address texts, in order
    int lineCalls = 0;
    int closes = 0;
    std::uint16_t word = 0x1234;                   // what a read gives of a word not in words
    std::map<std::uint32_t, std::uint16_t> words;  // on the flat map: DB x 256 + word
    std::vector<std::string> blockReads;           // "5.0+4": DB, first word, count
    // Each BlockRead and SingleWrite moves this clock on by operationTime.
    Clock::time_point *clock = nullptr;
    milliseconds operationTime{0};
    // What the driver's messages would tell of each call.
    std::uint32_t retries = 0;
    std::uint32_t lineErrors = 0;

    std::int32_t ColdStart(const cli::ChannelSettings &) override { return Open(coldStartOpens); }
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
                             cli::Address &address) override {
        return Parse(text, address);
    }
    std::int32_t ParseBlock(const std::string &text, std::int32_t, cli::Address &address) override {
        return Parse(text, address);
    }
    std::int32_t SingleRead(const cli::Address &, std::uint16_t &value) override {
        value = word;
        return Operation();
    }
    std::int32_t BlockRead(const cli::Address &address, std::int32_t count,
                           std::vector<std::uint16_t> &values) override {
        blockReads.push_back(std::to_string(address.db) + "." + std::to_string(address.word) + "+" +
                             std::to_string(count));
        values.clear();
        for (std::int32_t i = 0; i < count; ++i) {
            const auto at =
                words.find(address.db * 256 + address.word + static_cast<std::uint32_t>(i));
            values.push_back(at == words.end() ? word : at->second);
        }
        return Operation();
    }
    std::int32_t SingleWrite(const cli::Address &, std::uint16_t) override { return Operation(); }
    cli::Diagnosis Diagnose(std::int32_t) const override {
        return {last_, "scripted", {}, retries, lineErrors};
    }
    std::string Reason() const override { return "scripted"; }

private:
    std::int32_t Open(bool opens) {
        open_ = opens;
        last_ = opens ? Cause::kDone : Cause::kPortFailed;
        return opens ? NUV_DONE : NUV_REFUSED;
    }
    std::int32_t Parse(const std::string &text, cli::Address &address) {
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

}  // namespace vidid::gateway_test
