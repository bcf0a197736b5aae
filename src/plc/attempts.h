// SPDX-License-Identifier: MIT
// The attempts of a read or a write: the calling thread raised for their
// length, up to five attempts, each after a purge of waiting input and, where
// the operation's rule says, a line break, and the operation's messages.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "channel/channel.h"

namespace vidid {

constexpr int kAttempts = 5;

// The attempt numbers (1 to 5) that a 550 ms line break comes before.
constexpr std::uint8_t BreakBefore(std::initializer_list<int> attempts) {
    std::uint8_t set = 0;
    for (int attempt : attempts) set = static_cast<std::uint8_t>(set | 1U << attempt);
    return set;
}

struct AttemptRule {
    std::uint8_t breaks;         // BreakBefore(...)
    const char *raiseWarning;    // the raise was refused; %d, where it has one, its result
    const char *restoreWarning;  // the priority could not be given back
    const char *retries;         // after the attempts, with their number less one; or nullptr
};

// Runs attempt(number) for number 1, 2, ... until one returns 0 or five have
// failed. NUV_DONE or NUV_FAILED.
template <typename Attempt>
std::int32_t RunAttempts(ChannelContext &context, const AttemptRule &rule, Attempt attempt);

// The steps around the attempts, and the one before each.
void BeginAttempts(ChannelContext &context, const AttemptRule &rule);
void PrepareAttempt(const ChannelContext &context, const AttemptRule &rule, int number);
void EndAttempts(ChannelContext &context, const AttemptRule &rule, int made);

template <typename Attempt>
std::int32_t RunAttempts(ChannelContext &context, const AttemptRule &rule, Attempt attempt) {
    BeginAttempts(context, rule);
    int number = 0;
    int result = 0;
    do {
        ++number;
        PrepareAttempt(context, rule, number);
        result = attempt(static_cast<std::uint32_t>(number));
    } while (result != 0 && number < kAttempts);
    EndAttempts(context, rule, number);
    return result == 0 ? NUV_DONE : NUV_FAILED;
}

}  // namespace vidid
