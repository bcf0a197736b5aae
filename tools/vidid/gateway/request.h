// SPDX-License-Identifier: MIT
// What network clients ask of a line and what they get back, in no
// protocol's terms: the protocols (gateway/modbus/) translate to and from
// these. Words are named on one flat map of the controller's data words:
// DB number x 256 + data word number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/cause.h"

namespace vidid::cli::gateway {

constexpr std::uint32_t kWordsPerDb = 256;
constexpr std::uint32_t kWords = 256 * kWordsPerDb;

struct BitChange {
    std::uint32_t bit;  // 0 to 15
    bool set;
};

struct LineRequest {
    enum class Kind { kReadWords, kWriteWords, kWriteBits };
    Kind kind = Kind::kReadWords;
    std::uint32_t word = 0;             // the first word, on the flat map
    std::uint32_t count = 1;            // words read or written
    std::vector<std::uint16_t> values;  // kWriteWords: one a word, from `word` on
    std::vector<BitChange> bits;        // kWriteBits: bits of `word`, in this order
    // kReadWords: from the controller, never from the copy (a read back).
    bool fromLine = false;
};

struct LineOutcome {
    // kDone, or why the line could not do it; kPortClosed while the line is lost.
    Cause cause = Cause::kDone;
    // A write the line's policy forbids: nothing went on the line.
    bool forbidden = false;
    std::vector<std::uint16_t> values;  // a read's words
    std::string reason;  // the driver's message that says why it failed, when it did

    bool Done() const { return cause == Cause::kDone && !forbidden; }
};

// The words of a range that lie in one DB: one BlockRead each.
struct DbSpan {
    std::uint32_t db = 0;
    std::uint32_t count = 0;
    std::uint32_t offset = 0;  // of its first word within the range
};
std::vector<DbSpan> SpansByDb(std::uint32_t word, std::uint32_t count);

}  // namespace vidid::cli::gateway
