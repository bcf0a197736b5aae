// SPDX-License-Identifier: MIT
#include "gateway/modbus/typed.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>


namespace vidid::cli::gateway::modbus {
namespace {

using plant::NumberForm;

TypedRegisters Two(std::uint32_t bits) {
    return {kNoException, {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)}, 2};
}
TypedRegisters One(std::uint16_t bits) { return {kNoException, {bits, 0}, 1}; }

// Rounded to the nearest float32, as a float32 holds any number in its range
// (a KG's 24-bit mantissa exactly, down to 2^-126). Beyond that range a value
// is not sent as infinity: 04.
TypedRegisters Float32(double value) {
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        return {kDeviceFailure, {}, 0};
    }
    return Two(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// The line reads of these entries' words, touching and overlapping ones joined.
std::vector<gateway::LineRequest> ReadsOf(std::vector<const TypedEntry *> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const TypedEntry *a, const TypedEntry *b) { return a->Word() < b->Word(); });
    std::vector<gateway::LineRequest> reads;
    for (const TypedEntry *entry : entries) {
        const std::uint32_t end = entry->Word() + entry->tag.Words();
        if (!reads.empty() && entry->Word() <= reads.back().word + reads.back().count) {
            gateway::LineRequest &last = reads.back();
            last.count = std::max(last.count, end - last.word);
            continue;
        }
        gateway::LineRequest read;
        read.kind = gateway::LineRequest::Kind::kReadWords;
        read.word = entry->Word();
        read.count = entry->tag.Words();
        reads.push_back(read);
    }
    return reads;
}

}  // namespace

TypedMap TypedMap::Of(const plant::Plant &plant, std::size_t line) {
    TypedMap map;
    for (const plant::Tag &tag : plant.tags) {
        if (tag.line != line || !tag.inputRegister) continue;
        const std::optional<NumberForm> form = plant::NumberFormOf(tag.format);
        if (!form) continue;  // refused by the file
        map.entries_.push_back({tag, *form, *tag.inputRegister});
    }
    std::sort(map.entries_.begin(), map.entries_.end(),
              [](const TypedEntry &a, const TypedEntry &b) { return a.first < b.first; });
    return map;
}

const TypedEntry *TypedMap::At(std::uint32_t register_) const {
    const auto after = std::upper_bound(
        entries_.begin(), entries_.end(), register_,
        [](std::uint32_t r, const TypedEntry &entry) { return r < entry.first; });
    if (after == entries_.begin()) return nullptr;
    const TypedEntry &entry = *(after - 1);
    return register_ < entry.first + entry.Registers() ? &entry : nullptr;
}

TypedRead Resolve(const TypedMap &map, std::uint16_t address, std::uint16_t count) {
    TypedRead read;
    const std::uint32_t end = std::uint32_t{address} + count;
    for (std::uint32_t r = address; r < end;) {
        const TypedEntry *entry = map.At(r);
        if (entry == nullptr || entry->first < address || entry->first + entry->Registers() > end) {
            return {{}, {}, kIllegalAddress};
        }
        read.entries.push_back(entry);
        r = entry->first + entry->Registers();
    }
    read.reads = ReadsOf(read.entries);
    return read;
}

TypedRegisters Encode(const TypedEntry &entry, const plant::TagReading &reading,
                      std::span<const std::uint16_t> words) {
    if (!reading.value) {
        // The line's cause, or words that hold no value of the type.
        const Exception exception = ExceptionFor(reading.cause);
        return {exception != kNoException ? exception : kDeviceFailure, {}, 0};
    }
    const double number = reading.value->number;
    switch (entry.form) {
        case NumberForm::kFloat32: return Float32(number);
        case NumberForm::kInt16: return One(static_cast<std::uint16_t>(static_cast<std::int16_t>(number)));
        case NumberForm::kInt32:
            return Two(static_cast<std::uint32_t>(static_cast<std::int32_t>(number)));
        case NumberForm::kUInt32: return Two(static_cast<std::uint32_t>(number));
        case NumberForm::kUInt16: break;
    }
    // KY's two bytes, KH's and KM's bits: the word as it is; a bool, KC and
    // BCD: the number they hold.
    switch (entry.tag.format.type) {
        case plant::Type::kKY:
        case plant::Type::kKH:
        case plant::Type::kKM: return One(words[0]);
        default: return One(static_cast<std::uint16_t>(number));
    }
}

TypedAnswer AnswerTyped(const TypedRead &read, std::span<const gateway::LineOutcome> outcomes) {
    for (const gateway::LineOutcome &outcome : outcomes) {
        if (!outcome.Done()) return {ExceptionOf(outcome), {}};
    }
    if (outcomes.size() != read.reads.size()) return {kTargetFailed, {}};
    TypedAnswer answer;
    for (const TypedEntry *entry : read.entries) {
        // The read that holds the tag's words: each lies whole in one.
        std::size_t i = 0;
        while (entry->Word() >= read.reads[i].word + read.reads[i].count) ++i;
        const std::span<const std::uint16_t> words =
            std::span<const std::uint16_t>(outcomes[i].values)
                .subspan(entry->Word() - read.reads[i].word, entry->tag.Words());
        const TypedRegisters encoded = Encode(*entry, plant::FromWords(entry->tag, words), words);
        if (encoded.exception != kNoException) return {encoded.exception, {}};
        answer.values.insert(answer.values.end(), encoded.registers.begin(),
                             encoded.registers.begin() + encoded.count);
    }
    return answer;
}

}  // namespace vidid::cli::gateway::modbus
