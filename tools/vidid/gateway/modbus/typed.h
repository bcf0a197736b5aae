// SPDX-License-Identifier: MIT
// Function 4 on a line whose tags give input registers, without sockets:
// each such tag's engineering value in its form (plant/number_form.h),
// float32 and the 32-bit integers over two registers, high word first. The
// map of a line's input registers, a request resolved to the tags it covers
// and the line reads of their words, and the registers their words make.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gateway/modbus/map.h"
#include "gateway/request.h"
#include "plant/number_form.h"
#include "plant/reading.h"

namespace vidid::cli::gateway::modbus {

// One tag's input registers.
struct TypedEntry {
    plant::Tag tag;
    plant::NumberForm form = plant::NumberForm::kUInt16;
    std::uint32_t first = 0;  // its first input register

    std::uint32_t Registers() const { return plant::RowOf(form).words; }
    std::uint32_t Word() const { return tag.address.db * kWordsPerDb + tag.address.word; }
};

// A line's input registers. Empty: no tag of the line gives one, and
// function 4 reads the raw map as function 3 does.
class TypedMap {
public:
    TypedMap() = default;
    // The tags of the plant's line `line` that give input_register; the plant
    // file has refused tags whose registers overlap, and KS.
    static TypedMap Of(const plant::Plant &plant, std::size_t line);
    bool Empty() const { return entries_.empty(); }
    std::span<const TypedEntry> Entries() const { return entries_; }
    // The tag whose registers hold this one, or null.
    const TypedEntry *At(std::uint32_t register_) const;

private:
    std::vector<TypedEntry> entries_;  // by first register
};

// A function 4 request resolved: the tags it covers in register order, and
// the line reads that bring their words (on the flat map; words that touch
// or overlap read in one request, no word read that no tag needs).
struct TypedRead {
    std::vector<const TypedEntry *> entries;
    std::vector<gateway::LineRequest> reads;
    // 02 for a register no tag claims, or half of a two-register value.
    Exception exception = kNoException;
};
TypedRead Resolve(const TypedMap &map, std::uint16_t address, std::uint16_t count);

// A tag's registers, or the exception its reading gives: the exception of
// the line's cause, as a raw read gets it, or 04 for words that hold no
// value (a BCD digit above 9) or a value beyond what a float32 holds.
struct TypedRegisters {
    Exception exception = kNoException;
    std::array<std::uint16_t, 2> registers{};
    std::uint32_t count = 0;
};
TypedRegisters Encode(const TypedEntry &entry, const plant::TagReading &reading,
                      std::span<const std::uint16_t> words);

// The answer's registers from the outcomes of the reads, in their order (up
// to the first that failed, whose exception answers the request).
struct TypedAnswer {
    Exception exception = kNoException;
    std::vector<std::uint16_t> values;
};
TypedAnswer AnswerTyped(const TypedRead &read, std::span<const gateway::LineOutcome> outcomes);

}  // namespace vidid::cli::gateway::modbus
