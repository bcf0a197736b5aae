// SPDX-License-Identifier: MIT
#include "sim/faults.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sim/text.h"

namespace vidid::sim {

namespace {

bool SendsAt(Kind kind, std::uint8_t step, Reply wanted = Reply::None) {
    const auto fits = [&](Kind each) {
        const Reply reply = ReplyAt(each, step);
        return wanted == Reply::None ? reply != Reply::None : reply == wanted;
    };
    if (kind != Kind::Any) return fits(kind);
    return std::any_of(std::begin(kDialogues), std::end(kDialogues),
                       [&](const Dialogue &dialogue) { return fits(dialogue.kind); });
}

bool Check(const Fault &fault, std::string &error) {
    const std::uint8_t firstStep = table::kOpening[0].number;
    if (fault.kind != Kind::Any && fault.step == firstStep) {
        error = "step " + std::to_string(firstStep) +
                " is answered before the function code is known: use kind any";
        return false;
    }
    const bool any = fault.kind == Kind::Any;
    const std::string who = any ? "no dialogue sends " : std::string("the ") + KindName(fault.kind) + " sends ";
    const std::string at = " at step " + std::to_string(fault.step);
    if (!SendsAt(fault.kind, fault.step)) {
        error = who + (any ? "anything" : "nothing") + at;
        return false;
    }
    if (fault.action == FaultAction::DleInField &&
        !SendsAt(fault.kind, fault.step, Reply::DataFrame)) {
        error = who + (any ? "a" : "no") + " data frame" + at;
        return false;
    }
    return true;
}

struct ActionName {
    const char *name;
    FaultAction action;
};
constexpr std::array<ActionName, 6> kActionNames = {{
    {"silent", FaultAction::Silent},
    {"wrong", FaultAction::Wrong},
    {"short", FaultAction::Truncate},
    {"dle", FaultAction::DleInField},
    {"delay", FaultAction::Delay},
    {"slow", FaultAction::ByteByByte},
}};

struct KindWord {
    const char *name;
    Kind kind;
};
constexpr std::array<KindWord, 12> kKindNames = {{
    {"any", Kind::Any},    {"1a", Kind::DbQuery},   {"0x1a", Kind::DbQuery},
    {"db", Kind::DbQuery}, {"04", Kind::Read},      {"4", Kind::Read},
    {"0x04", Kind::Read},  {"read", Kind::Read},    {"03", Kind::Write},
    {"3", Kind::Write},    {"0x03", Kind::Write},   {"write", Kind::Write},
}};

}  // namespace

bool Faults::Add(const Fault &fault, std::string *error) {
    std::string reason;
    if (!Check(fault, reason)) {
        if (error != nullptr) *error = reason;
        return false;
    }
    rules_.push_back({fault, 0});
    return true;
}

void Faults::FailFirst(std::uint32_t dialogues, Kind kind) {
    // The first reply the kind can be told by: the opening's for any dialogue,
    // else the answer to its function code.
    const std::uint8_t step = kind == Kind::Any ? table::kOpening[0].number
                                                : table::kOpening[1].number;
    rules_.push_back({Fault{kind, step, FaultAction::Silent, 0, {}, dialogues}, 0});
}

void Faults::SetRandom(double rate, std::uint64_t seed, std::uint32_t maxDelayMs) {
    rate_ = rate;
    state_ = seed;
    maxDelayMs_ = maxDelayMs;
}

void Faults::Clear() {
    rules_.clear();
    rate_ = 0.0;
    maxDelayMs_ = 0;
}

// splitmix64: the same stream of faults from the same seed on every platform.
std::uint64_t Faults::Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint32_t Faults::Below(std::uint64_t bound) {
    return bound == 0 ? 0 : static_cast<std::uint32_t>(Next() % bound);
}

void Faults::Apply(const Fault &fault, std::size_t fieldBytes, ReplyPlan &plan) const {
    switch (fault.action) {
    case FaultAction::Silent: plan.silent = true; break;
    case FaultAction::Wrong:
        plan.wrong = true;
        plan.wrongBytes = fault.bytes;
        break;
    case FaultAction::Truncate: plan.keep = fault.arg; break;
    case FaultAction::DleInField:
        // An index past the field picks its last byte.
        plan.dleAt = std::min<std::size_t>(fault.arg, fieldBytes - 1);
        break;
    case FaultAction::Delay: plan.delayMs += fault.arg; break;
    case FaultAction::ByteByByte: plan.byteGapMs = fault.arg; break;
    }
}

ReplyPlan Faults::Plan(Kind kind, std::uint8_t step, std::size_t replyBytes,
                       std::size_t fieldBytes) {
    ReplyPlan plan;
    for (Rule &rule : rules_) {
        const Fault &fault = rule.fault;
        if (fault.step != step || (fault.kind != Kind::Any && fault.kind != kind)) continue;
        if (fault.action == FaultAction::DleInField && fieldBytes == 0) continue;
        if (fault.times != 0 && rule.fired >= fault.times) continue;
        ++rule.fired;
        Apply(fault, fieldBytes, plan);
        plan.faulted = true;
    }
    if (!plan.faulted && rate_ > 0.0 &&
        static_cast<double>(Next() >> 11) * 0x1.0p-53 < rate_) {
        std::array<FaultAction, 6> pool{};
        std::size_t size = 0;
        for (FaultAction action : {FaultAction::Silent, FaultAction::Wrong, FaultAction::Truncate}) {
            pool[size++] = action;
        }
        if (fieldBytes > 0) pool[size++] = FaultAction::DleInField;
        if (maxDelayMs_ > 0) {
            pool[size++] = FaultAction::Delay;
            pool[size++] = FaultAction::ByteByByte;
        }
        Fault fault;
        fault.action = pool[Below(size)];
        switch (fault.action) {
        case FaultAction::Truncate: fault.arg = Below(replyBytes); break;
        case FaultAction::DleInField: fault.arg = Below(fieldBytes); break;
        case FaultAction::Delay: fault.arg = 1 + Below(maxDelayMs_); break;
        case FaultAction::ByteByByte: fault.arg = Below(std::uint64_t{maxDelayMs_} + 1); break;
        case FaultAction::Silent:
        case FaultAction::Wrong: break;
        }
        Apply(fault, fieldBytes, plan);
        plan.faulted = true;
    }
    if (plan.faulted) ++applied_;
    return plan;
}

namespace {

// The pieces of KIND:STEP:ACTION[:ARG[:TIMES]], blanks around each trimmed.
std::vector<std::string_view> FaultParts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t colon = text.find(':', start);
        parts.push_back(Trim(text.substr(start, colon - start)));
        if (colon == std::string_view::npos) return parts;
        start = colon + 1;
    }
}

// Each of these takes one piece into the fault; false with why not.
bool ParseKind(std::string_view part, Fault &fault, std::string &why) {
    const std::string kind = Lower(part);
    const auto found = std::find_if(kKindNames.begin(), kKindNames.end(),
                                    [&](const KindWord &entry) { return kind == entry.name; });
    if (found == kKindNames.end()) {
        why = "kind '" + std::string(part) + "' is none of any, 1a, 04, 03";
        return false;
    }
    fault.kind = found->kind;
    return true;
}

bool ParseStep(std::string_view part, Fault &fault, std::string &why) {
    std::uint32_t step = 0;
    if (!ParseNumber(part, 255, step) || step == 0) {
        why = "step '" + std::string(part) + "' is not a step number";
        return false;
    }
    fault.step = static_cast<std::uint8_t>(step);
    return true;
}

bool ParseAction(std::string_view part, Fault &fault, std::string &why) {
    const std::string action = Lower(part);
    const auto found = std::find_if(kActionNames.begin(), kActionNames.end(),
                                    [&](const ActionName &entry) { return action == entry.name; });
    if (found == kActionNames.end()) {
        why = "action '" + std::string(part) + "' is none of silent, wrong, short, dle, delay, slow";
        return false;
    }
    fault.action = found->action;
    return true;
}

// The argument of the action: hex bytes for a wrong reply, else a number; a
// delay and a slow reply need one, a short reply cuts one byte by default.
bool ParseArgument(std::string_view arg, std::string_view action, Fault &fault,
                   std::string &why) {
    if (fault.action == FaultAction::Wrong) {
        if (arg.empty() || ParseHexBytes(arg, fault.bytes)) return true;
        why = "'" + std::string(arg) + "' is not hex bytes";
        return false;
    }
    if (!arg.empty()) {
        if (ParseNumber(arg, 0xFFFFFFFFU, fault.arg)) return true;
        why = "argument '" + std::string(arg) + "' is not a number";
        return false;
    }
    if (fault.action == FaultAction::Delay || fault.action == FaultAction::ByteByByte) {
        why = std::string(action) + " needs a time in ms";
        return false;
    }
    if (fault.action == FaultAction::Truncate) fault.arg = 1;
    return true;
}

}  // namespace

bool ParseFault(std::string_view text, Fault &fault, std::string &error) {
    const std::vector<std::string_view> parts = FaultParts(text);
    const std::string quoted = "'" + std::string(text) + "'";
    if (parts.size() < 3 || parts.size() > 5) {
        error = "fault " + quoted + " is not KIND:STEP:ACTION[:ARG[:TIMES]]";
        return false;
    }
    Fault parsed;
    std::string why;
    const std::string_view arg = parts.size() > 3 ? parts[3] : std::string_view{};
    const bool ok = ParseKind(parts[0], parsed, why) && ParseStep(parts[1], parsed, why) &&
                    ParseAction(parts[2], parsed, why) &&
                    ParseArgument(arg, parts[2], parsed, why);
    if (ok && parts.size() > 4 && !ParseNumber(parts[4], 0xFFFFFFFFU, parsed.times)) {
        why = "times '" + std::string(parts[4]) + "' is not a number";
    }
    if (!why.empty() || !Check(parsed, why)) {
        error = "fault " + quoted + ": " + why;
        return false;
    }
    fault = std::move(parsed);
    return true;
}

}  // namespace vidid::sim
