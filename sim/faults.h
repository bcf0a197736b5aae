// SPDX-License-Identifier: MIT
// Fault injection: rules that change what the controller sends at a reply
// step of a dialogue kind, chosen deterministically or at random (seeded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/dialogues.h"

namespace vidid::sim {

enum class FaultAction : std::uint8_t {
    Silent,      // no reply at all
    Wrong,       // Fault::bytes instead of the reply; without bytes, the reply with its
                 // first byte altered (never into a DLE)
    Truncate,    // only the first `arg` bytes of the reply
    DleInField,  // data byte `arg` of the data frame goes out as DLE and another byte
    Delay,       // the reply leaves `arg` ms late
    ByteByByte,  // the reply goes out one byte at a time, `arg` ms apart
};

struct Fault {
    Kind kind = Kind::Any;
    std::uint8_t step = 1;  // the reply step, numbered as the driver numbers its steps
    FaultAction action = FaultAction::Silent;
    std::uint32_t arg = 0;
    std::vector<std::uint8_t> bytes;  // for Wrong
    std::uint32_t times = 0;          // 0: every dialogue; k: the first k that reach the step
};

// What becomes of one reply; the model builds the bytes from it.
struct ReplyPlan {
    bool silent = false;
    bool wrong = false;
    std::vector<std::uint8_t> wrongBytes;  // empty with wrong: alter the first byte
    std::optional<std::size_t> keep;       // bytes kept of the reply
    std::optional<std::size_t> dleAt;      // data byte sent as DLE and another byte
    std::uint32_t delayMs = 0;
    std::optional<std::uint32_t> byteGapMs;
    bool faulted = false;
};

class Faults {
public:
    // False, with the reason, for a rule that could never fire: a step at which
    // the kind sends nothing, a kind named before the function code is known,
    // a DLE fault where there is no data frame.
    bool Add(const Fault &fault, std::string *error = nullptr);
    // The first k dialogues of the kind get no answer; later ones are answered.
    void FailFirst(std::uint32_t dialogues, Kind kind = Kind::Any);
    // Each reply is faulted with this probability, the action drawn from silent,
    // wrong, truncated, DLE in the data field and, when maxDelayMs > 0, delayed or
    // sent byte by byte (every wait at most maxDelayMs). Same seed, same faults.
    void SetRandom(double rate, std::uint64_t seed, std::uint32_t maxDelayMs = 0);
    void Clear();

    // Called by the model for every reply: kind and step of the reply, its length
    // on the line, and the length of its data field (0 when it has none).
    ReplyPlan Plan(Kind kind, std::uint8_t step, std::size_t replyBytes, std::size_t fieldBytes);
    std::uint32_t applied() const { return applied_; }

private:
    struct Rule {
        Fault fault;
        std::uint32_t fired = 0;
    };
    std::uint64_t Next();
    std::uint32_t Below(std::uint64_t bound);
    void Apply(const Fault &fault, std::size_t fieldBytes, ReplyPlan &plan) const;

    std::vector<Rule> rules_;
    double rate_ = 0.0;
    std::uint64_t state_ = 0;
    std::uint32_t maxDelayMs_ = 0;
    std::uint32_t applied_ = 0;
};

// Parses KIND:STEP:ACTION[:ARG[:TIMES]], as the vidid-sim program takes it:
// KIND any|1a|04|03 (or db|read|write); ACTION silent|wrong|short|dle|delay|slow;
// ARG a number, or for wrong the bytes to send in hex ("1015").
bool ParseFault(std::string_view text, Fault &fault, std::string &error);

}  // namespace vidid::sim
