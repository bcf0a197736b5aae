// SPDX-License-Identifier: MIT
// Tag readings as people and scripts see them: a row a tag, its columns
// aligned ("press1.oil.temp  75.5 °C  good"), and a record a tag for csv and
// json (output/record.h).
#pragma once

#include <string>
#include <vector>

#include "output/record.h"
#include "plant/plant.h"
#include "plant/reading.h"

namespace vidid::cli::plant {

struct TagCells {
    std::string time;  // with --timestamps only
    std::string name;
    std::string value;    // with its unit; "-" without a value
    std::string quality;  // "good", "bad: nothing answered"
};
// A tag's cells; a bad reading shows the last good one's value, when given.
TagCells Cells(const Tag &tag, const TagReading &reading, bool timestamps,
               const TagReading *lastGood = nullptr);
// One row a tag, the columns aligned by the characters they show; names
// take at least nameColumns, so that rows printed apart line up too.
std::vector<std::string> Rows(const std::vector<TagCells> &cells, std::size_t nameColumns = 0);
// The columns the longest of these names takes.
std::size_t NameColumns(const Plant &plant, const std::vector<std::size_t> &tags);

// time (when given), tag, line, value (a number, true or false, text, or
// empty when bad), unit, quality, cause (empty when good).
Record TagRecord(const Tag &tag, const Line &line, const TagReading &reading, bool timestamps);

}  // namespace vidid::cli::plant
