// SPDX-License-Identifier: MIT
// A tag of a plant file, in its [[line]] ([[line.tag]]) or on its own
// ([[tag]] with line =): where its words are, its type, scan class, unit,
// scaling, deadband, and whether it may be written.
#include <algorithm>
#include <cmath>

#include "plant/config_table.h"
#include "plant/number_form.h"

namespace vidid::cli::plant::config {
namespace {

constexpr KeyRow kTagKeys[] = {
    {"name", "name = \"press1.oil.temp\""},
    {"line", "line = \"press1\""},
    {"db", "db = 20"},
    {"word", "word = 4"},
    {"bit", "bit = 3"},
    {"type", "type = \"KF\""},
    {"count", "count = 8"},
    {"scan", "scan = \"fast\""},
    {"unit", "unit = \"°C\""},
    {"raw_low", "raw_low = 0"},
    {"raw_high", "raw_high = 27648"},
    {"eng_low", "eng_low = 0.0"},
    {"eng_high", "eng_high = 100.0"},
    {"deadband", "deadband = 0.5"},
    {"writable", "writable = true"},
    {"allow_split_write", "allow_split_write = true"},
    {"input_register", "input_register = 100"},
};

constexpr std::uint32_t kLastWord = 255;
constexpr std::int64_t kMostCharacters = 510;  // 255 words, the largest BlockRead

std::string TypeList() {
    return Listed(TypeRows(), [](const TypeRow &row) { return row.name; });
}

std::optional<Type> ReadType(Table &table) {
    const std::optional<std::string> name = table.Text("type", true);
    if (!name) return std::nullopt;
    if (const std::optional<Type> type = TypeNamed(*name)) return type;
    for (const TypeRow &row : TypeRows()) {
        if (std::equal(name->begin(), name->end(), row.name.begin(), row.name.end(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            table.Error("type", "type = \"" + *name + "\": write type = \"" + std::string(row.name) +
                                    "\"");
            return std::nullopt;
        }
    }
    table.Error("type", "unknown type '" + *name + "': write one of " + TypeList());
    return std::nullopt;
}

// The bit of a bool, the count of KS; neither for any other type.
void ReadBitAndCount(Table &table, Tag &tag) {
    const Type type = tag.format.type;
    const std::string name(RowOf(type).name);
    if (type == Type::kBool) {
        tag.address.bit = static_cast<std::int32_t>(table.Whole("bit", 0, 15, true).value_or(0));
    } else if (table.Has("bit")) {
        table.Error("bit", RowOf(type).words > 1
                               ? "a bit of a " + name + " tag, which takes " +
                                     std::to_string(RowOf(type).words) +
                                     " words: a bit is a tag of its own, type = \"bool\" with bit = 0 to 15"
                               : "bit is for type = \"bool\"; a " + name +
                                     " tag takes its whole word: drop bit, or make it a bool");
    }
    tag.format.bit = tag.address.bit;
    if (type == Type::kKS) {
        tag.format.count =
            static_cast<std::uint32_t>(table.Whole("count", 1, kMostCharacters, true).value_or(2));
    } else if (table.Has("count")) {
        table.Error("count", "count is the characters of a KS tag; a " + name + " tag takes " +
                                 std::to_string(RowOf(type).words) + " word(s): drop count");
    }
}

// Where the words are, and what they hold: false when it cannot be known.
bool ReadShape(Table &table, Tag &tag) {
    const std::optional<std::int64_t> db = table.Whole("db", 0, 255, true);
    const std::optional<std::int64_t> word = table.Whole("word", 0, kLastWord, true);
    const std::optional<Type> type = ReadType(table);
    if (!db || !word || !type) return false;
    tag.address = {static_cast<std::uint32_t>(*db), static_cast<std::uint32_t>(*word), -1};
    tag.format.type = *type;
    ReadBitAndCount(table, tag);
    const std::uint32_t last = tag.address.word + tag.Words() - 1;
    if (last > kLastWord) {
        table.Error("word", "words " + std::to_string(tag.address.word) + " to " +
                                std::to_string(last) + " of DB " + std::to_string(tag.address.db) +
                                ": a DB holds words 0 to 255, so this tag of " +
                                std::to_string(tag.Words()) + " words starts by word = " +
                                std::to_string(kLastWord + 1 - tag.Words()));
    }
    return true;
}

void ReadScan(Table &table, Builder &builder, Tag &tag) {
    const std::optional<std::string> scan = table.Text("scan");
    const std::string name = scan.value_or(kDefaultScan);
    const std::vector<ScanClass> &scans = builder.plant.scans;
    const auto found = std::find_if(scans.begin(), scans.end(),
                                    [&](const ScanClass &c) { return c.name == name; });
    if (found != scans.end()) {
        tag.scan = static_cast<std::size_t>(found - scans.begin());
        return;
    }
    if (!scan) {
        tag.scan = kNoScanYet;  // the default class, made once the tags are read
        return;
    }
    const std::string names = Listed(scans, [](const ScanClass &c) { return c.name; });
    table.Error("scan", "no [[scan]] is named " + name + ": " +
                            (names.empty() ? "add one with name = \"" + name + "\" and its period"
                                           : "name one of " + names));
}

// A raw end of the scaling must be a value the type holds.
bool RawHeld(Table &table, std::string_view key, double raw, const TypeRow &row) {
    const bool whole = row.type != Type::kKG && row.type != Type::kKT;
    if (raw >= row.rawLow && raw <= row.rawHigh && (!whole || raw == std::round(raw))) return true;
    table.Error(key, std::string(key) + " is a raw value of the " + std::string(row.name) + " tag: " +
                         (whole ? "a whole number " : "a number ") + "from " + NumberText(row.rawLow) +
                         " to " + NumberText(row.rawHigh));
    return false;
}

void ReadScaling(Table &table, Tag &tag) {
    constexpr std::string_view kKeys[] = {"raw_low", "raw_high", "eng_low", "eng_high"};
    std::string missing;
    for (const std::string_view key : kKeys) {
        if (!table.Has(key)) missing += (missing.empty() ? "" : ", ") + std::string(key);
    }
    const TypeRow &row = RowOf(tag.format.type);
    if (missing.size() == std::string("raw_low, raw_high, eng_low, eng_high").size()) return;
    if (!row.scalable) {
        table.Error(table.Has("raw_low") ? "raw_low" : "raw_high",
                    "a " + std::string(row.name) + " tag is not a number to scale: drop raw_low, "
                    "raw_high, eng_low and eng_high");
        return;
    }
    if (!missing.empty()) {
        table.Error("scaling takes all four of raw_low, raw_high, eng_low and eng_high; missing: " + missing);
        return;
    }
    const std::optional<double> rawLow = table.Number("raw_low");
    const std::optional<double> rawHigh = table.Number("raw_high");
    const std::optional<double> engLow = table.Number("eng_low");
    const std::optional<double> engHigh = table.Number("eng_high");
    if (!rawLow || !rawHigh || !engLow || !engHigh) return;
    bool good = RawHeld(table, "raw_low", *rawLow, row) && RawHeld(table, "raw_high", *rawHigh, row);
    if (*rawLow == *rawHigh || *engLow == *engHigh) {
        table.Error(*rawLow == *rawHigh ? "raw_high" : "eng_high",
                    "raw_low and raw_high, and eng_low and eng_high, must differ: they are the two "
                    "ends of a line");
        good = false;
    }
    if (good) tag.format.scaling = Scaling{*rawLow, *rawHigh, *engLow, *engHigh};
}

void ReadValueKeys(Table &table, Tag &tag) {
    if (const std::optional<std::string> unit = table.Text("unit")) {
        if (std::any_of(unit->begin(), unit->end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
            table.Error("unit", "unit is text without control characters: write unit = \"°C\"");
        }
        tag.unit = *unit;
    }
    ReadScaling(table, tag);
    if (const std::optional<double> band = table.Number("deadband")) {
        if (!RowOf(tag.format.type).scalable) {
            table.Error("deadband", "a deadband is for numbers; a " +
                                        std::string(RowOf(tag.format.type).name) +
                                        " tag reports every change: drop deadband");
        } else if (*band < 0) {
            table.Error("deadband", "deadband is 0 or more, in the tag's unit: write deadband = 0.5");
        } else {
            tag.deadband = band;
        }
    }
}

void ReadWrites(Table &table, const Line &line, Tag &tag) {
    tag.writable = table.Flag("writable").value_or(false);
    tag.allowSplitWrite = table.Flag("allow_split_write").value_or(false);
    const std::uint32_t words = tag.Words();
    if (tag.allowSplitWrite && (!tag.writable || words < 2)) {
        table.Error("allow_split_write", "allow_split_write is for writable tags of two or more "
                                         "words: drop it");
    }
    if (!tag.writable) return;
    if (line.policy.readOnly) {
        table.Error("writable", "line " + line.name + " is read_only = true: drop writable, or "
                                "read_only from the line");
    } else if (!line.policy.MayWrite(tag.address.db)) {
        table.Error("writable", "line " + line.name + "'s write_db does not hold DB " +
                                    std::to_string(tag.address.db) + ": add it there, or drop writable");
    }
    if (words > 1 && !tag.allowSplitWrite) {
        table.Error("writable", "a write of this tag is " + std::to_string(words) +
                                    " SingleWrites, high word first, and the controller can read a "
                                    "torn value between them: write allow_split_write = true to "
                                    "accept that (docs/plant.md shows what it can read)");
    }
    if (tag.format.type == Type::kKS && tag.format.count % 2 != 0) {
        table.Error("writable", "a write puts whole words, and the last word of a KS tag of " +
                                    std::to_string(tag.format.count) +
                                    " characters holds a byte that is not the tag's: give it an "
                                    "even count");
    }
}

std::string RegistersText(std::uint32_t first, std::uint32_t words) {
    return words == 1 ? "register " + std::to_string(first)
                      : "registers " + std::to_string(first) + " and " + std::to_string(first + 1);
}

std::uint32_t InputWords(const Tag &tag) { return RowOf(*NumberFormOf(tag.format)).words; }

// The tag of the line whose input registers overlap `words` from `first`.
const Tag *Claimant(const Builder &builder, std::size_t line, std::uint32_t first,
                    std::uint32_t words) {
    for (const Tag &other : builder.plant.tags) {
        if (other.line != line || !other.inputRegister) continue;
        if (first < *other.inputRegister + InputWords(other) && *other.inputRegister < first + words) {
            return &other;
        }
    }
    return nullptr;
}

// The first place from `first` on where `words` registers are free, if any.
std::optional<std::uint32_t> FirstFree(const Builder &builder, std::size_t line, std::uint32_t first,
                                       std::uint32_t words) {
    while (first + words <= 65536) {
        const Tag *other = Claimant(builder, line, first, words);
        if (other == nullptr) return first;
        first = *other->inputRegister + InputWords(*other);
    }
    return std::nullopt;
}

// The input registers of a typed view: the tag's form, whole below 65536,
// and no register another tag of its line claims.
void ReadInputRegister(Table &table, const Builder &builder, Tag &tag) {
    if (!table.Has("input_register")) return;
    const std::optional<std::int64_t> first = table.Whole("input_register", 0, 65535);
    if (!first) return;
    const std::optional<NumberForm> form = NumberFormOf(tag.format);
    if (!form) {
        table.Error("input_register", "a " + std::string(RowOf(tag.format.type).name) +
                                          " tag is text, which no input register form holds: "
                                          "its words read raw with function 3 (register = DB x "
                                          "256 + word); drop input_register");
        return;
    }
    const std::uint32_t words = RowOf(*form).words;
    const auto register_ = static_cast<std::uint32_t>(*first);
    if (register_ + words > 65536) {
        table.Error("input_register", "this tag is a " + std::string(RowOf(*form).name) +
                                          " in two registers, and the last is 65535: write "
                                          "input_register = 65534 or less");
        return;
    }
    if (const Tag *other = Claimant(builder, tag.line, register_, words)) {
        const std::optional<std::uint32_t> free = FirstFree(builder, tag.line, register_, words);
        table.Error("input_register",
                    RegistersText(register_, words) + " overlap " + other->name + "'s " +
                        RegistersText(*other->inputRegister, InputWords(*other)) + " (line " +
                        std::to_string(other->place.line) + "): each input register is one " +
                        "tag's; " + (free ? "write input_register = " + std::to_string(*free)
                                          : std::string("give it a lower input_register")));
        return;
    }
    tag.inputRegister = static_cast<std::uint16_t>(register_);
}

std::optional<std::size_t> LineOfTag(Table &table, const Builder &builder,
                                     std::optional<std::size_t> line) {
    const std::optional<std::string> named = table.Text("line", !line);
    if (!named) return line;
    const std::vector<Line> &lines = builder.plant.lines;
    const auto found =
        std::find_if(lines.begin(), lines.end(), [&](const Line &l) { return l.name == *named; });
    if (line && (found == lines.end() || static_cast<std::size_t>(found - lines.begin()) != *line)) {
        table.Error("line", "this tag is in line " + lines[*line].name + "'s [[line.tag]]: drop line, "
                            "or move the tag to a [[tag]] of its own");
        return std::nullopt;
    }
    if (found != lines.end()) return static_cast<std::size_t>(found - lines.begin());
    const std::string names = Listed(lines, [](const Line &l) { return l.name; });
    table.Error("line", "no [[line]] is named " + *named + (names.empty() ? "" : ": name one of " + names));
    return std::nullopt;
}

}  // namespace

void ReadTag(Builder &builder, const toml::table &toml, std::optional<std::size_t> line) {
    Table table(toml, line ? "a [[line.tag]]" : "a [[tag]]", kTagKeys, builder.errors);
    Tag tag;
    tag.place = table.Where();
    const std::optional<std::string> name = table.Name("name", true);
    const std::optional<std::size_t> index = LineOfTag(table, builder, line);
    for (const Tag &other : builder.plant.tags) {
        if (name && other.name == *name) {
            table.Error("name", "a second tag named " + *name + " (the first at line " +
                                    std::to_string(other.place.line) + "): each tag has its own name");
        }
    }
    if (!ReadShape(table, tag)) return;
    ReadScan(table, builder, tag);
    ReadValueKeys(table, tag);
    if (!name || !index) return;
    tag.name = *name;
    tag.line = *index;
    ReadWrites(table, builder.plant.lines[*index], tag);
    ReadInputRegister(table, builder, tag);
    builder.plant.tags.push_back(std::move(tag));
}

}  // namespace vidid::cli::plant::config
