// SPDX-License-Identifier: MIT
// What the readers of a plant file's tables share (config.cpp, config_line.cpp,
// config_tag.cpp): one table's keys, each checked for its kind and range, and
// the mistakes found with their places.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plant/config.h"

namespace vidid::cli::plant::config {

using Errors = std::vector<ConfigError>;

Place PlaceOf(const toml::source_region &source);

// A key a table takes, and how it is written.
struct KeyRow {
    std::string_view key;
    std::string_view example;  // "baud = 9600"
};

// One table of the file: unknown keys are mistakes as soon as it is made.
class Table {
public:
    Table(const toml::table &table, std::string what, std::span<const KeyRow> keys, Errors &errors);

    const toml::node *Node(std::string_view key) const { return table_.get(key); }
    bool Has(std::string_view key) const { return Node(key) != nullptr; }
    // Each value, or none when it is missing (a mistake when required) or of
    // the wrong kind or range (always a mistake).
    std::optional<std::string> Text(std::string_view key, bool required = false);
    std::optional<std::int64_t> Whole(std::string_view key, std::int64_t min, std::int64_t max,
                                      bool required = false);
    std::optional<double> Number(std::string_view key, bool required = false);
    std::optional<bool> Flag(std::string_view key);
    // A time with its unit: "400ms", "2s", "1min".
    std::optional<Milliseconds> Time(std::string_view key, Milliseconds min, Milliseconds max,
                                     bool required = false);
    // A name: letters, digits, _ and -, in parts joined by dots where dotted.
    std::optional<std::string> Name(std::string_view key, bool dotted);

    // A mistake at the key (at the table when the key is not there).
    void Error(std::string_view key, std::string message);
    void Error(std::string message);  // at the table
    Place Where(std::string_view key) const;
    Place Where() const { return PlaceOf(table_.source()); }
    const std::string &what() const { return what_; }
    std::string Example(std::string_view key) const;

private:
    std::optional<const toml::node *> Present(std::string_view key, bool required);
    void WrongKind(std::string_view key, std::string_view kind);

    const toml::table &table_;
    std::string what_;  // "a [[line]]"
    std::span<const KeyRow> keys_;
    Errors &errors_;
};

// "a, b, c": the names of a range's elements, as a message lists them.
template <typename Range, typename NameOf>
std::string Listed(const Range &range, NameOf name) {
    std::string list;
    for (const auto &element : range) list += (list.empty() ? "" : ", ") + std::string(name(element));
    return list;
}

// The key of `keys` that was meant by one not among them, or "".
std::string_view Nearest(std::string_view key, std::span<const KeyRow> keys);

// The tables of an array of tables ([[line]]); a single [line] or a value is
// a mistake, and the array is then none.
std::vector<const toml::table *> TablesOf(const toml::node *node, std::string_view header,
                                          Errors &errors);

// What a plant is made of while it is read: the scan classes come first, so
// that tags can name them; the lines take their tags as they come.
struct Builder {
    const std::string &file;
    const LineDefaults &defaults;
    Errors &errors;
    Plant plant;
};
// The scan class of a tag that names none while there is no class "default".
constexpr std::size_t kNoScanYet = SIZE_MAX;

// config_line.cpp: one [[line]] into the plant.
void ReadLine(Builder &builder, const toml::table &table);
// config_tag.cpp: one tag, of the line given or of the one its `line` names.
void ReadTag(Builder &builder, const toml::table &table, std::optional<std::size_t> line);
// config_mqtt.cpp: the [mqtt] table, the edge node on a broker.
void ReadMqtt(Builder &builder, const toml::node &node);
// The checks across lines once all are read: unit ids, ports.
void CheckLines(Builder &builder);

}  // namespace vidid::cli::plant::config
