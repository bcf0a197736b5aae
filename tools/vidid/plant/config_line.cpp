// SPDX-License-Identifier: MIT
// A [[line]] of a plant file: its port, line settings and driver channel,
// what clients may do on it, and the tags it holds.
#include <algorithm>
#include <array>
#include <charconv>

#include "os/port_names.h"
#include "plant/config_table.h"

namespace vidid::cli::plant::config {
namespace {

constexpr KeyRow kLineKeys[] = {
    {"name", "name = \"press1\""},
    {"port", "port = \"ttyUSB0\""},
    {"baud", "baud = 9600"},
    {"data_bits", "data_bits = 8"},
    {"parity", "parity = \"even\""},
    {"stop_bits", "stop_bits = 2"},
    {"timeout", "timeout = \"400ms\""},
    {"channel", "channel = 1"},
    {"unit_id", "unit_id = 1"},
    {"max_age", "max_age = \"1s\""},
    {"read_only", "read_only = true"},
    {"write_db", "write_db = [20, \"30-32\"]"},
    {"tag", "[[line.tag]]"},
};

constexpr std::array<std::string_view, 5> kParities = {"none", "odd", "even", "mark", "space"};
constexpr Milliseconds kTimeoutUnit{10};
constexpr Milliseconds kLongestTimeout{10000};  // the longest the driver waits
constexpr Milliseconds kLongestMaxAge{3600 * 1000};

// The platform's refusals name the command line's options; a file has keys.
std::string InFileWords(std::string text) {
    constexpr std::pair<std::string_view, std::string_view> kWords[] = {
        {"--baud ", "baud = "}, {"--stop-bits ", "stop_bits = "}, {"--port ", "port = "}};
    for (const auto &[option, key] : kWords) {
        for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option)) {
            text.replace(at, option.size(), key);
        }
    }
    return text;
}

void ReadStopBits(Table &table, LineSettings &line) {
    const toml::node *node = table.Node("stop_bits");
    if (node == nullptr) return;
    const std::optional<double> stop = node->is_number() ? node->value<double>() : std::nullopt;
    if (stop && (*stop == 1 || *stop == 1.5 || *stop == 2)) {
        line.stopBits = *stop == 1 ? 0 : *stop == 1.5 ? 1 : 2;  // the Win32 codes
        return;
    }
    table.Error("stop_bits", "stop_bits is 1, 1.5 or 2: write stop_bits = 2");
}

void ReadSettings(Table &table, const LineDefaults &defaults, ChannelSettings &channel) {
    LineSettings &line = channel.line;
    line = defaults.line;
    line.baud = static_cast<std::uint16_t>(table.Whole("baud", 1, 65535).value_or(line.baud));
    line.dataBits = static_cast<std::uint16_t>(table.Whole("data_bits", 5, 8).value_or(line.dataBits));
    if (const std::optional<std::string> parity = table.Text("parity")) {
        const auto *found = std::find(kParities.begin(), kParities.end(), *parity);
        if (found != kParities.end()) {
            line.parity = static_cast<std::uint16_t>(found - kParities.begin());
        } else {
            table.Error("parity", "parity = \"" + *parity +
                                      "\": write none, odd, even, mark or space, as parity = \"even\"");
        }
    }
    ReadStopBits(table, line);
    if (const std::string refusal = LineRefusal(line); !refusal.empty()) {
        table.Error(refusal.starts_with("--baud") ? "baud" : "stop_bits", InFileWords(refusal));
    }
    channel.timeout = defaults.timeout;
    if (const std::optional<Milliseconds> timeout =
            table.Time("timeout", kTimeoutUnit, kLongestTimeout)) {
        if (timeout->count() % kTimeoutUnit.count() != 0) {
            table.Error("timeout", "timeout is a whole number of 10 ms, the driver's unit: write "
                                   "timeout = \"400ms\"");
        }
        channel.timeout = static_cast<std::uint32_t>(timeout->count() / kTimeoutUnit.count());
    }
    channel.channel = static_cast<std::uint32_t>(table.Whole("channel", 0, UINT32_MAX).value_or(0));
}

// One entry of write_db: a DB number, or "A-B" for a run of them.
bool ReadDbEntry(const toml::node &entry, std::bitset<256> &dbs) {
    if (const std::optional<std::int64_t> db = entry.value_exact<std::int64_t>()) {
        if (*db < 0 || *db > 255) return false;
        dbs.set(static_cast<std::size_t>(*db));
        return true;
    }
    const std::optional<std::string> text = entry.value_exact<std::string>();
    const std::size_t dash = text ? text->find('-') : std::string::npos;
    if (dash == std::string::npos) return false;
    unsigned first = 0;
    unsigned last = 0;
    const char *begin = text->data();
    const char *end = text->data() + text->size();
    const auto one = std::from_chars(begin, begin + dash, first);
    const auto two = std::from_chars(begin + dash + 1, end, last);
    if (one.ptr != begin + dash || two.ptr != end || dash == 0 || first > last || last > 255) {
        return false;
    }
    for (unsigned db = first; db <= last; ++db) dbs.set(db);
    return true;
}

void ReadPolicy(Table &table, Builder &builder, Policy &policy) {
    policy.readOnly = table.Flag("read_only").value_or(false);
    policy.maxAge = table.Time("max_age", Milliseconds(0), kLongestMaxAge).value_or(Milliseconds(0));
    const toml::node *node = table.Node("write_db");
    if (node == nullptr) return;
    const toml::array *entries = node->as_array();
    if (entries == nullptr || entries->empty()) {
        table.Error("write_db", "write_db is a list of DB numbers and runs of them: write "
                                "write_db = [20, \"30-32\"] (read_only = true allows none)");
        return;
    }
    if (policy.readOnly) {
        table.Error("write_db", "read_only = true allows no writes, so write_db says nothing: drop "
                                "one of them");
    }
    std::bitset<256> dbs;
    for (const toml::node &entry : *entries) {
        if (ReadDbEntry(entry, dbs)) continue;
        builder.errors.push_back({PlaceOf(entry.source()),
                                  "write_db takes DB numbers 0 to 255 and runs \"A-B\" of them: "
                                  "write write_db = [20, \"30-32\"]"});
    }
    policy.writeDbs = dbs;
}

void ReadPort(Table &table, ChannelSettings &channel) {
    const std::optional<std::string> port = table.Text("port", true);
    if (!port) return;
    channel.given = *port;
    std::string advice;
    channel.port = DriverPortName(*port, advice);
    if (channel.port.empty()) table.Error("port", "port = \"" + *port + "\": " + InFileWords(advice));
}

// What no two lines may share: a name, a port, a unit id.
void CheckAgainstOthers(Table &table, const Builder &builder, const Line &line) {
    for (const Line &other : builder.plant.lines) {
        const std::string at = " (line " + std::to_string(other.place.line) + ")";
        if (!line.name.empty() && other.name == line.name) {
            table.Error("name", "a second line named " + line.name + ": each line has its own name" + at);
        }
        if (!line.channel.port.empty() && other.channel.port == line.channel.port) {
            table.Error("port", "port \"" + line.channel.given + "\" is line " + other.name +
                                    "'s already" + at + ": a port serves one line");
        }
        if (line.unitId && other.unitId == line.unitId) {
            table.Error("unit_id", "unit_id " + std::to_string(*line.unitId) + " is line " +
                                       other.name + "'s already" + at +
                                       ": each line has its own unit id");
        }
    }
}

}  // namespace

void ReadLine(Builder &builder, const toml::table &toml) {
    Table table(toml, "a [[line]]", kLineKeys, builder.errors);
    Line line;
    line.place = table.Where();
    line.name = table.Name("name", false).value_or("");
    ReadPort(table, line.channel);
    ReadSettings(table, builder.defaults, line.channel);
    ReadPolicy(table, builder, line.policy);
    if (const std::optional<std::int64_t> unit = table.Whole("unit_id", 0, 255)) {
        if (*unit == 0 || *unit == 255) {
            table.Error("unit_id", "unit ids 0 and 255 address the gateway itself: give the line "
                                   "one of 1 to 254, as unit_id = 1");
        } else {
            line.unitId = static_cast<std::uint8_t>(*unit);
        }
    }
    CheckAgainstOthers(table, builder, line);
    builder.plant.lines.push_back(std::move(line));
    const std::size_t index = builder.plant.lines.size() - 1;
    for (const toml::table *tag : TablesOf(toml.get("tag"), "line.tag", builder.errors)) {
        ReadTag(builder, *tag, index);
    }
}

void CheckLines(Builder &builder) {
    if (builder.plant.lines.empty()) {
        builder.errors.push_back({{}, "the file has no [[line]]; a plant has at least one, with its "
                                      "name and port: [[line]] name = \"press1\" port = \"ttyUSB0\""});
    }
}

}  // namespace vidid::cli::plant::config
