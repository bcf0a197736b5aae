// SPDX-License-Identifier: MIT
// The controller's side of the programming-port dialogues, as data: what the
// controller waits for at each step and what it answers once the step is
// complete. The model walks these tables; fault injection names their steps.
#pragma once

#include <cstdint>
#include <span>

namespace vidid::sim {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kDc2 = 0x12;
inline constexpr std::uint8_t kSyn = 0x16;

// A dialogue is known by its function code; Any stands for "whichever".
enum class Kind : std::uint8_t { Any = 0x00, DbQuery = 0x1A, Read = 0x04, Write = 0x03 };

enum class Reply : std::uint8_t { None, DleAck, Stx, SynDleEtx, DleAckStx, DataFrame, Dc2DleEtx };

// What the controller does when a step is complete, before it answers.
enum class Action : std::uint8_t {
    None,
    LookUpDb,   // the request names a block: check that it exists
    CheckRun,   // the request names a run of memory: check that it can be served
    StoreWord,  // the write is committed just before its DC2 DLE ETX
    Complete,   // the driver's last acknowledgement: the dialogue is done
};

// Tokens of an expected sequence; 0 to 255 are literal bytes.
inline constexpr std::int16_t kFunctionCode = -1;  // any byte, choosing the dialogue
inline constexpr std::int16_t kRequest = -2;       // the request, every DLE doubled

struct Step {
    std::uint8_t number;  // the step as the driver counts it, and as faults name it
    std::span<const std::int16_t> expect;
    Reply reply;
    Action action;
};

struct Dialogue {
    Kind kind;
    std::uint8_t requestBytes;      // the request's length once DLEs are collapsed
    std::span<const Step> steps;    // from the reply to the function code on
};

namespace table {
inline constexpr std::int16_t kOpenExpect[] = {kStx};
inline constexpr std::int16_t kFunctionExpect[] = {kFunctionCode};
inline constexpr std::int16_t kAckExpect[] = {kDle, kAck};
inline constexpr std::int16_t kRequestExpect[] = {kDle, kAck, kRequest, kDle, kEot};

// The opening is the same for every dialogue; the function code picks the rest.
inline constexpr Step kOpening[] = {
    {1, kOpenExpect, Reply::DleAck, Action::None},
    {2, kFunctionExpect, Reply::Stx, Action::None},
};

inline constexpr Step kDbQuerySteps[] = {
    {3, kAckExpect, Reply::SynDleEtx, Action::None},
    {4, kRequestExpect, Reply::DleAckStx, Action::LookUpDb},
    {5, kAckExpect, Reply::DataFrame, Action::None},
    {6, kAckExpect, Reply::Stx, Action::None},
    {7, kAckExpect, Reply::Dc2DleEtx, Action::None},
    {8, kAckExpect, Reply::None, Action::Complete},
};

inline constexpr Step kReadSteps[] = {
    {3, kAckExpect, Reply::SynDleEtx, Action::None},
    {4, kRequestExpect, Reply::DleAckStx, Action::CheckRun},
    {5, kAckExpect, Reply::DataFrame, Action::None},
    {6, kAckExpect, Reply::Stx, Action::None},
    {7, kAckExpect, Reply::Dc2DleEtx, Action::None},
    {8, kAckExpect, Reply::None, Action::Complete},
};

// A write has no data frame: the controller closes right after the request.
inline constexpr Step kWriteSteps[] = {
    {3, kAckExpect, Reply::SynDleEtx, Action::None},
    {4, kRequestExpect, Reply::DleAckStx, Action::None},
    {5, kAckExpect, Reply::Dc2DleEtx, Action::StoreWord},
    {6, kAckExpect, Reply::None, Action::Complete},
};
}  // namespace table

inline constexpr Dialogue kDialogues[] = {
    {Kind::DbQuery, 2, table::kDbQuerySteps},  // 01 (a data block), DB number
    {Kind::Read, 4, table::kReadSteps},        // first and last byte address
    {Kind::Write, 4, table::kWriteSteps},      // address, value
};

constexpr const Dialogue *FindDialogue(std::uint8_t functionCode) {
    for (const Dialogue &dialogue : kDialogues) {
        if (static_cast<std::uint8_t>(dialogue.kind) == functionCode) return &dialogue;
    }
    return nullptr;
}

// The reply a dialogue of this kind sends at a step, or Reply::None. For Any,
// the opening steps only are common to all; later steps ask each kind.
constexpr Reply ReplyAt(Kind kind, std::uint8_t stepNumber) {
    for (const Step &step : table::kOpening) {
        if (step.number == stepNumber) return step.reply;
    }
    const Dialogue *dialogue = FindDialogue(static_cast<std::uint8_t>(kind));
    if (dialogue == nullptr) return Reply::None;
    for (const Step &step : dialogue->steps) {
        if (step.number == stepNumber) return step.reply;
    }
    return Reply::None;
}

constexpr const char *KindName(Kind kind) {
    switch (kind) {
    case Kind::DbQuery: return "DB address query";
    case Kind::Read: return "memory read";
    case Kind::Write: return "write";
    case Kind::Any: break;
    }
    return "any dialogue";
}

}  // namespace vidid::sim
