// SPDX-License-Identifier: MIT
#include "sim/controller.h"

#include <algorithm>

namespace vidid::sim {

namespace {

std::uint16_t Join(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>((high << 8) | low);
}

std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }
std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The run a read request names, in bytes; see the header for the wrap-around.
std::size_t RunLength(std::uint16_t first, std::uint16_t last) {
    return static_cast<std::uint16_t>(last + 1 - first);
}

// A data frame on the line: every DLE of the field doubled, then a raw DLE ETX.
// At dleAt the field byte goes out as a lone DLE and another byte.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t> &field,
                                std::optional<std::size_t> dleAt) {
    std::vector<std::uint8_t> line;
    line.reserve(field.size() * 2 + 2);
    for (std::size_t i = 0; i < field.size(); ++i) {
        const std::uint8_t byte = field[i];
        if (dleAt == i) {
            line.push_back(kDle);
            line.push_back(byte == kDle ? static_cast<std::uint8_t>(kDle + 1) : byte);
            continue;
        }
        line.push_back(byte);
        if (byte == kDle) line.push_back(kDle);
    }
    line.push_back(kDle);
    line.push_back(kEtx);
    return line;
}

}  // namespace

Controller::Controller() = default;

void Controller::DefineDb(std::uint8_t db, std::uint16_t start) { dbs_[db] = start; }

void Controller::RemoveDb(std::uint8_t db) { dbs_[db].reset(); }

std::optional<std::uint16_t> Controller::DbStart(std::uint8_t db) const { return dbs_[db]; }

std::uint16_t Controller::Word(std::uint16_t address) const {
    return Join(memory_[address], memory_[static_cast<std::uint16_t>(address + 1)]);
}

void Controller::SetWord(std::uint16_t address, std::uint16_t value) {
    memory_[address] = High(value);
    memory_[static_cast<std::uint16_t>(address + 1)] = Low(value);
}

std::uint32_t Controller::Completed(Kind kind) const {
    switch (kind) {
    case Kind::DbQuery: return counters_.dbQueries;
    case Kind::Read: return counters_.reads;
    case Kind::Write: return counters_.writes;
    case Kind::Any: break;
    }
    return counters_.dbQueries + counters_.reads + counters_.writes;
}

void Controller::Receive(const std::uint8_t *bytes, std::size_t count, std::uint64_t nowMs,
                         std::vector<Emission> &out) {
    if (offLine_) return;
    std::uint64_t lastEmitMs = nowMs;
    for (std::size_t i = 0; i < count; ++i) {
        line_.push_back({nowMs, true, bytes[i]});
        Take(bytes[i], out, lastEmitMs);
    }
}

// A pty cannot carry a break; only attachments that see one call this.
void Controller::Break(std::uint64_t) {
    ++counters_.breaks;
    if (opened_) Abandon();
}

void Controller::Damaged(std::size_t count) {
    if (!offLine_) counters_.damaged += static_cast<std::uint32_t>(count);
}

void Controller::SetOffLine(bool off) {
    offLine_ = off;
    Reset();
}

std::span<const Step> Controller::Steps() const {
    if (!opening_) return dialogue_->steps;
    return table::kOpening;
}

void Controller::Take(std::uint8_t byte, std::vector<Emission> &out, std::uint64_t &lastEmitMs) {
    if (!opened_) {
        if (byte != kStx) return;  // stray bytes between dialogues
        opened_ = true;
        ++counters_.opened;
    }
    const Step &step = Steps()[step_];
    const std::int16_t want = step.expect[expected_];
    if (want == kRequest) {
        if (!TakeRequestByte(byte)) {
            Abandon();
            if (byte == kStx) Take(byte, out, lastEmitMs);
            return;
        }
        if (dlePending_ || requestLength_ < dialogue_->requestBytes) return;
    } else if (want == kFunctionCode) {
        if (byte == kStx) {
            Abandon();
            Take(byte, out, lastEmitMs);
            return;
        }
        dialogue_ = FindDialogue(byte);
        if (dialogue_ == nullptr) {
            ++counters_.unknownFunctions;
            Reset();
            return;
        }
    } else if (byte != want) {
        Abandon();
        if (byte == kStx) Take(byte, out, lastEmitMs);
        return;
    }
    if (++expected_ == step.expect.size()) CompleteStep(step, out, lastEmitMs);
}

bool Controller::TakeRequestByte(std::uint8_t byte) {
    if (dlePending_) {
        dlePending_ = false;
        if (byte != kDle) return false;  // a lone DLE: not a request the driver sends
    } else if (byte == kDle) {
        dlePending_ = true;
        return true;
    }
    request_[requestLength_++] = byte;
    return true;
}

void Controller::CompleteStep(const Step &step, std::vector<Emission> &out,
                              std::uint64_t &lastEmitMs) {
    if (!RunAction(step.action)) {
        Reset();  // refused: no answer at all
        return;
    }
    if (!Answer(step, out, lastEmitMs) || step.action == Action::Complete) {
        Reset();
        return;
    }
    expected_ = 0;
    if (++step_ == Steps().size()) {
        opening_ = false;  // the function code has chosen the rest of the dialogue
        step_ = 0;
    }
}

bool Controller::RunAction(Action action) {
    switch (action) {
    case Action::None: return true;
    case Action::LookUpDb:
        if (request_[0] != 0x01 || !dbs_[request_[1]]) ++counters_.unknownDbs;
        return true;
    case Action::CheckRun:
        if (RunLength(Join(request_[0], request_[1]), Join(request_[2], request_[3])) >
            kMaxRunBytes) {
            ++counters_.refusedRuns;
            return false;
        }
        return true;
    case Action::StoreWord:
        SetWord(Join(request_[0], request_[1]), Join(request_[2], request_[3]));
        ++counters_.writesStored;
        return true;
    case Action::Complete:
        switch (dialogue_->kind) {
        case Kind::DbQuery: ++counters_.dbQueries; break;
        case Kind::Read: ++counters_.reads; break;
        case Kind::Write: ++counters_.writes; break;
        case Kind::Any: break;
        }
        return true;
    }
    return true;
}

std::vector<std::uint8_t> Controller::DataField() const {
    std::vector<std::uint8_t> field;
    if (dialogue_->kind == Kind::DbQuery) {
        const std::uint8_t db = request_[1];
        const std::optional<std::uint16_t> start =
            request_[0] == 0x01 ? dbs_[db] : std::optional<std::uint16_t>{};
        const std::uint16_t address = start.value_or(0);
        field = {0x00, High(address), Low(address), 0x70, 0x70,
                 static_cast<std::uint8_t>(start ? 0x41 : 0x00), db};
        field.insert(field.end(), kDbFrameTail.begin(), kDbFrameTail.end());
        return field;
    }
    const std::uint16_t first = Join(request_[0], request_[1]);
    const std::size_t length = RunLength(first, Join(request_[2], request_[3]));
    field.assign(5, 0x00);
    for (std::size_t i = 0; i < length; ++i) {
        field.push_back(memory_[static_cast<std::uint16_t>(first + i)]);
    }
    return field;
}

bool Controller::Answer(const Step &step, std::vector<Emission> &out,
                        std::uint64_t &lastEmitMs) {
    std::vector<std::uint8_t> field;
    std::vector<std::uint8_t> bytes;
    switch (step.reply) {
    case Reply::None: return true;
    case Reply::DleAck: bytes = {kDle, kAck}; break;
    case Reply::Stx: bytes = {kStx}; break;
    case Reply::SynDleEtx: bytes = {kSyn, kDle, kEtx}; break;
    case Reply::DleAckStx: bytes = {kDle, kAck, kStx}; break;
    case Reply::Dc2DleEtx: bytes = {kDc2, kDle, kEtx}; break;
    case Reply::DataFrame:
        field = DataField();
        bytes = Frame(field, std::nullopt);
        break;
    }
    const Kind kind = dialogue_ != nullptr ? dialogue_->kind : Kind::Any;
    const ReplyPlan plan = faults_.Plan(kind, step.number, bytes.size(), field.size());
    if (plan.silent) return false;  // a controller that does not answer has dropped the dialogue
    if (plan.dleAt) bytes = Frame(field, plan.dleAt);
    if (plan.wrong) {
        if (!plan.wrongBytes.empty()) {
            bytes = plan.wrongBytes;
        } else {
            // Every first byte of a reply is below 0x20, so this never makes a DLE.
            bytes[0] = static_cast<std::uint8_t>(bytes[0] ^ 0x80);
        }
    }
    if (plan.keep) bytes.resize(std::min(*plan.keep, bytes.size()));
    if (bytes.empty()) return true;

    // lastEmitMs starts at the input's time: the first emission counts from there.
    const auto emit = [&](std::uint32_t delayMs, std::vector<std::uint8_t> piece) {
        lastEmitMs += delayMs;
        for (std::uint8_t byte : piece) line_.push_back({lastEmitMs, false, byte});
        out.push_back({delayMs, std::move(piece)});
    };
    if (plan.byteGapMs) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            emit(i == 0 ? plan.delayMs : *plan.byteGapMs, {bytes[i]});
        }
    } else {
        emit(plan.delayMs, std::move(bytes));
    }
    return true;
}

void Controller::Abandon() {
    ++counters_.abandoned;
    Reset();
}

void Controller::Reset() {
    opened_ = false;
    opening_ = true;
    dialogue_ = nullptr;
    step_ = 0;
    expected_ = 0;
    request_ = {};
    requestLength_ = 0;
    dlePending_ = false;
}

}  // namespace vidid::sim
