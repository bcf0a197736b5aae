// SPDX-License-Identifier: MIT
#include "plant/rows.h"

#include <algorithm>

#include "output/text.h"

namespace vidid::cli::plant {
namespace {

// Characters as a terminal shows them: UTF-8's continuation bytes take no column.
std::size_t Columns(const std::string &text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Padded(const std::string &text, std::size_t columns) {
    return text + std::string(columns - std::min(columns, Columns(text)), ' ');
}

// Characters in quotes, so that their blanks show.
std::string ValueText(const Tag &tag, const Value &value) {
    std::string text = tag.format.type == Type::kKS ? "\"" + value.text + "\"" : value.text;
    return tag.unit.empty() ? text : text + " " + tag.unit;
}

}  // namespace

TagCells Cells(const Tag &tag, const TagReading &reading, bool timestamps,
               const TagReading *lastGood) {
    TagCells cells;
    if (timestamps) cells.time = Timestamp(reading.when);
    cells.name = tag.name;
    cells.quality = std::string(QualityName(reading.quality));
    if (reading.value) {
        cells.value = ValueText(tag, *reading.value);
        return cells;
    }
    cells.quality += ": " + reading.why;
    cells.value = "-";
    if (lastGood != nullptr && lastGood->value) {
        cells.value = ValueText(tag, *lastGood->value);
        cells.quality += " (last good " + Timestamp(lastGood->when) + ")";
    }
    return cells;
}

std::size_t NameColumns(const Plant &plant, const std::vector<std::size_t> &tags) {
    std::size_t columns = 0;
    for (const std::size_t tag : tags) columns = std::max(columns, Columns(plant.tags[tag].name));
    return columns;
}

std::vector<std::string> Rows(const std::vector<TagCells> &cells, std::size_t nameColumns) {
    std::size_t name = nameColumns;
    std::size_t value = 0;
    for (const TagCells &row : cells) {
        name = std::max(name, Columns(row.name));
        value = std::max(value, Columns(row.value));
    }
    std::vector<std::string> rows;
    for (const TagCells &row : cells) {
        rows.push_back((row.time.empty() ? "" : row.time + "  ") + Padded(row.name, name) + "  " +
                       Padded(row.value, value) + "  " + row.quality);
    }
    return rows;
}

Record TagRecord(const Tag &tag, const Line &line, const TagReading &reading, bool timestamps) {
    Record record;
    if (timestamps) record.push_back(Field::Text("time", Timestamp(reading.when)));
    record.push_back(Field::Text("tag", tag.name));
    record.push_back(Field::Text("line", line.name));
    if (!reading.value) {
        record.push_back(Field::Null("value"));
    } else if (reading.value->kind == Value::Kind::kBool) {
        record.push_back(Field::Bool("value", reading.value->number != 0));
    } else if (reading.value->kind == Value::Kind::kNumber) {
        record.push_back({"value", Field::Kind::Number, reading.value->digits});
    } else {
        record.push_back(Field::Text("value", reading.value->text));
    }
    record.push_back(tag.unit.empty() ? Field::Null("unit") : Field::Text("unit", tag.unit));
    record.push_back(Field::Text("quality", std::string(QualityName(reading.quality))));
    record.push_back(reading.value ? Field::Null("cause") : Field::Text("cause", reading.why));
    return record;
}

}  // namespace vidid::cli::plant
