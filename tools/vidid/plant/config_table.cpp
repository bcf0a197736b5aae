// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cctype>
#include <cmath>

#include "output/text.h"
#include "plant/config_table.h"
#include "plant/types.h"

namespace vidid::cli::plant::config {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string KeyList(std::span<const KeyRow> keys) {
    return Listed(keys, [](const KeyRow &row) { return row.key; });
}

bool NamePart(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

}  // namespace

Place PlaceOf(const toml::source_region &source) {
    return {static_cast<std::uint32_t>(source.begin.line),
            static_cast<std::uint32_t>(source.begin.column)};
}

std::string_view Nearest(std::string_view key, std::span<const KeyRow> keys) {
    std::string_view best;
    std::size_t bestDistance = 3;  // more than two edits away is no typing slip
    const std::string lower = Lower(key);
    for (const KeyRow &row : keys) {
        std::size_t distance = EditDistance(lower, row.key);
        // "baudrate" for baud, "db_number" for db: a known key inside it.
        if (row.key.size() >= 2 && lower.find(row.key) != std::string::npos) {
            distance = std::min<std::size_t>(distance, 2);
        }
        if (distance < bestDistance) {
            best = row.key;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<const toml::table *> TablesOf(const toml::node *node, std::string_view header,
                                          Errors &errors) {
    std::vector<const toml::table *> tables;
    if (node == nullptr) return tables;
    const toml::array *array = node->as_array();
    if (array != nullptr && (array->empty() || array->is_array_of_tables())) {
        for (const toml::node &element : *array) tables.push_back(element.as_table());
        return tables;
    }
    const std::string name(header.substr(header.rfind('.') + 1));
    errors.push_back({PlaceOf(node->source()),
                      node->is_table() ? "[" + std::string(header) + "] is one table; each " +
                                             name + " is a table of its own: write [[" +
                                             std::string(header) + "]]"
                                       : name + " = is a value; each " + name +
                                             " is a table: write [[" + std::string(header) +
                                             "]] with its keys below it"});
    return tables;
}

Table::Table(const toml::table &table, std::string what, std::span<const KeyRow> keys,
             Errors &errors)
    : table_(table), what_(std::move(what)), keys_(keys), errors_(errors) {
    for (const auto &[key, node] : table) {
        const std::string_view name = key.str();  // a lambda may not name a binding in clang 14
        const bool known = std::any_of(keys.begin(), keys.end(),
                                       [name](const KeyRow &row) { return row.key == name; });
        if (known) continue;
        const std::string_view near = Nearest(key.str(), keys);
        errors_.push_back(
            {PlaceOf(key.source()),
             "unknown key '" + std::string(key.str()) + "' in " + what_ +
                 (near.empty() ? "; it takes " + KeyList(keys)
                               : ": write " + Example(near) + " (it takes " + KeyList(keys) + ")")});
    }
}

std::string Table::Example(std::string_view key) const {
    for (const KeyRow &row : keys_) {
        if (row.key == key) return std::string(row.example);
    }
    return std::string(key);
}

Place Table::Where(std::string_view key) const {
    const toml::node *node = Node(key);
    return node != nullptr ? PlaceOf(node->source()) : Where();
}

void Table::Error(std::string_view key, std::string message) {
    errors_.push_back({Where(key), std::move(message)});
}

void Table::Error(std::string message) { errors_.push_back({Where(), std::move(message)}); }

void Table::WrongKind(std::string_view key, std::string_view kind) {
    Error(key, std::string(key) + " is " + std::string(kind) + ": write " + Example(key));
}

std::optional<const toml::node *> Table::Present(std::string_view key, bool required) {
    const toml::node *node = Node(key);
    if (node != nullptr) return node;
    if (required) Error(what_ + " needs " + std::string(key) + ": write " + Example(key));
    return std::nullopt;
}

std::optional<std::string> Table::Text(std::string_view key, bool required) {
    const std::optional<const toml::node *> node = Present(key, required);
    if (!node) return std::nullopt;
    if ((*node)->is_string()) return (*node)->value<std::string>();
    WrongKind(key, "text in quotes");
    return std::nullopt;
}

std::optional<std::int64_t> Table::Whole(std::string_view key, std::int64_t min, std::int64_t max,
                                         bool required) {
    const std::optional<const toml::node *> node = Present(key, required);
    if (!node) return std::nullopt;
    if (!(*node)->is_integer()) {
        WrongKind(key, "a whole number");
        return std::nullopt;
    }
    const std::int64_t value = *(*node)->value<std::int64_t>();
    if (value >= min && value <= max) return value;
    Error(key, std::string(key) + " = " + std::to_string(value) + " is outside " +
                   std::to_string(min) + " to " + std::to_string(max));
    return std::nullopt;
}

std::optional<double> Table::Number(std::string_view key, bool required) {
    const std::optional<const toml::node *> node = Present(key, required);
    if (!node) return std::nullopt;
    if (!(*node)->is_number()) {
        WrongKind(key, "a number");
        return std::nullopt;
    }
    const double value = *(*node)->value<double>();
    if (std::isfinite(value)) return value;
    WrongKind(key, "a finite number");
    return std::nullopt;
}

std::optional<bool> Table::Flag(std::string_view key) {
    const std::optional<const toml::node *> node = Present(key, false);
    if (!node) return std::nullopt;
    if ((*node)->is_boolean()) return *(*node)->value<bool>();
    WrongKind(key, "true or false");
    return std::nullopt;
}

std::optional<Milliseconds> Table::Time(std::string_view key, Milliseconds min, Milliseconds max,
                                        bool required) {
    const std::optional<const toml::node *> node = Present(key, required);
    if (!node) return std::nullopt;
    const std::optional<std::string> text = (*node)->value<std::string>();
    // A bare number would say nothing of its unit.
    const bool unit = text && !text->empty() && std::isalpha(static_cast<unsigned char>(text->back()));
    const std::optional<std::uint64_t> ms =
        (*node)->is_string() && unit ? DurationMs(*text, 1) : std::nullopt;
    if (!ms) {
        WrongKind(key, "a time in quotes with its unit (ms, s or min)");
        return std::nullopt;
    }
    if (*ms >= static_cast<std::uint64_t>(min.count()) &&
        *ms <= static_cast<std::uint64_t>(max.count())) {
        return Milliseconds(*ms);
    }
    Error(key, std::string(key) + " = \"" + *text + "\" is outside " +
                   MillisecondsText(static_cast<std::uint64_t>(min.count())) + " to " +
                   MillisecondsText(static_cast<std::uint64_t>(max.count())));
    return std::nullopt;
}

std::optional<std::string> Table::Name(std::string_view key, bool dotted) {
    std::optional<std::string> name = Text(key, true);
    if (!name) return std::nullopt;
    bool good = !name->empty() && name->front() != '.' && name->back() != '.';
    for (std::size_t i = 0; good && i < name->size(); ++i) {
        const char c = (*name)[i];
        good = NamePart(c) || (dotted && c == '.' && (*name)[i - 1] != '.');
    }
    if (good) return name;
    Error(key, std::string(key) + " = \"" + *name + "\": a name is letters, digits, _ and -" +
                   (dotted ? ", in parts joined by dots: " : ": ") + Example(key));
    return std::nullopt;
}

}  // namespace vidid::cli::plant::config
