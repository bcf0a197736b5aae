// SPDX-License-Identifier: MIT
// A reading as people and scripts see it: a row a word, a record a word, and
// the one line that says what failed and what to check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "driver/reading.h"
#include "output/record.h"
#include "output/text.h"

namespace vidid::cli {

// "reading DB 5 word 0 failed (VIDID> ...): hint", from what failed, the reason and the hint.
std::string FailureText(const std::string &what, const std::string &reason,
                        std::string_view hint);

std::string Describe(const Address &address, std::size_t count);  // "DB 5 word 3 bit 4"
// One row a word: "DB   5  word   3   4660  0x1234", "DB 5  word 3  bit  4  1".
std::vector<std::string> ValueRows(const Address &address, const std::vector<std::uint16_t> &values,
                                   ValueFormat format);
// One record a word: time (when given), db, word, bit, value, error.
std::vector<Record> ValueRecords(const Address &address, std::size_t words,
                                 const Reading &reading, bool timestamps);
// A reading's rows, each after its time stamp when asked for.
std::vector<std::string> TextRows(const Gate &gate, const Reading &reading, ValueFormat base,
                                  bool timestamps);
// A failed reading's rows, one a word where its value would stand:
// "DB   5  word   0  failed: VIDID> ...", after the time of the read when asked for.
std::vector<std::string> FailedRows(const Gate &gate, const Reading &reading, bool timestamps);

}  // namespace vidid::cli
