// SPDX-License-Identifier: MIT
// How a value reaches a tag's words: a one-word type is one SingleWrite, a
// bool one bit write, a type of two or more words one SingleWrite a word,
// high word first. The controller can see a torn value between those, so
// such a tag is written only when it says allow_split_write.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "driver/cause.h"
#include "driver/channel.h"
#include "plant/plant.h"

namespace vidid::cli::plant {

// One SingleWrite: a word, or with address.bit 0 to 15 that bit (value 0 or 1).
struct WordWrite {
    Address address;
    std::uint16_t value = 0;
    bool operator==(const WordWrite &) const = default;
};
using WritePlan = Checked<std::vector<WordWrite>>;

// The writes for a value as a person writes it, in order, or why the tag
// takes none (not writable, the line's policy, split words, the value).
WritePlan PlanWrite(const Tag &tag, const Policy &policy, std::string_view text);
// The same for a number in engineering units.
WritePlan PlanWrite(const Tag &tag, const Policy &policy, double engineering);

// The writes made in order, up to the first that fails.
struct Applied {
    std::size_t done = 0;            // writes that went through
    std::int32_t result = NUV_DONE;  // of the one that failed
    Diagnosis diagnosis;             // why it failed
};
Applied ApplyWrites(DriverChannel &channel, std::span<const WordWrite> writes);

}  // namespace vidid::cli::plant
