// SPDX-License-Identifier: MIT
// The plant file as a whole: read it, parse it as TOML, and take its scan
// classes, lines and tags (config_line.cpp, config_tag.cpp) in that order.
#include "plant/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "plant/config_table.h"

namespace vidid::cli::plant {
namespace {

using namespace config;

constexpr KeyRow kTopKeys[] = {
    {"line", "[[line]]"},
    {"tag", "[[tag]]"},
    {"scan", "[[scan]]"},
    {"mqtt", "[mqtt]"},
};
constexpr KeyRow kScanKeys[] = {
    {"name", "name = \"fast\""},
    {"period", "period = \"500ms\""},
};
constexpr Milliseconds kShortestPeriod{10};
constexpr Milliseconds kLongestPeriod{3600 * 1000};
constexpr std::uintmax_t kLargestFile = 1U << 20;

void ReadScan(Builder &builder, const toml::table &toml) {
    Table table(toml, "a [[scan]]", kScanKeys, builder.errors);
    ScanClass scan;
    scan.place = table.Where();
    const std::optional<std::string> name = table.Name("name", false);
    scan.period = table.Time("period", kShortestPeriod, kLongestPeriod, true).value_or(scan.period);
    if (!name) return;
    scan.name = *name;
    for (const ScanClass &other : builder.plant.scans) {
        if (other.name == scan.name) {
            table.Error("name", "a second [[scan]] named " + scan.name + " (the first at line " +
                                    std::to_string(other.place.line) + "): each has its own name");
        }
    }
    builder.plant.scans.push_back(std::move(scan));
}

// Tags without scan = in the class "default", made here when the file has none.
void PlaceInDefaultScan(Plant &plant) {
    if (std::none_of(plant.tags.begin(), plant.tags.end(),
                     [](const Tag &tag) { return tag.scan == kNoScanYet; })) {
        return;
    }
    plant.scans.push_back({kDefaultScan, kDefaultScanPeriod, {}});
    for (Tag &tag : plant.tags) {
        if (tag.scan == kNoScanYet) tag.scan = plant.scans.size() - 1;
    }
}

void ReadPlant(Builder &builder, const toml::table &top) {
    Table table(top, "the file", kTopKeys, builder.errors);
    for (const toml::table *scan : TablesOf(top.get("scan"), "scan", builder.errors)) {
        ReadScan(builder, *scan);
    }
    for (const toml::table *line : TablesOf(top.get("line"), "line", builder.errors)) {
        ReadLine(builder, *line);
    }
    for (const toml::table *tag : TablesOf(top.get("tag"), "tag", builder.errors)) {
        ReadTag(builder, *tag, std::nullopt);
    }
    if (const toml::node *mqtt = top.get("mqtt")) ReadMqtt(builder, *mqtt);
    CheckLines(builder);
    PlaceInDefaultScan(builder.plant);
}

}  // namespace

Loaded ParsePlant(std::string_view text, const std::string &file, const LineDefaults &defaults) {
    Loaded loaded;
    Builder builder{file, defaults, loaded.errors, {}};
    builder.plant.file = file;
    try {
        const toml::table top = toml::parse(text, std::string_view(file));
        ReadPlant(builder, top);
    } catch (const toml::parse_error &error) {
        loaded.errors.push_back({PlaceOf(error.source()), "not TOML: " + std::string(error.description())});
    }
    std::stable_sort(loaded.errors.begin(), loaded.errors.end(),
                     [](const ConfigError &a, const ConfigError &b) {
                         return a.place.line != b.place.line ? a.place.line < b.place.line
                                                             : a.place.column < b.place.column;
                     });
    if (loaded.errors.empty()) loaded.plant = std::move(builder.plant);
    return loaded;
}

Loaded LoadPlant(const std::string &path, const LineDefaults &defaults) {
    Loaded loaded;
    struct stat status {};
    std::string why;
    if (::stat(path.c_str(), &status) != 0) {
        why = "there is no such file";
    } else if (!S_ISREG(status.st_mode)) {
        why = "it is no regular file";
    } else if (static_cast<std::uintmax_t>(status.st_size) > kLargestFile) {
        why = "it is larger than a plant file is (1 MiB at most)";
    }
    // Opened only once it is known to be a file: a FIFO would block the open.
    std::ifstream in;
    if (why.empty()) in.open(path, std::ios::binary);
    if (why.empty() && !in) why = "it cannot be read";
    if (!why.empty()) {
        loaded.errors.push_back({{}, "cannot read the plant file: " + why});
        return loaded;
    }
    // Bounded again, for a file that grew since it was looked at.
    std::string text(kLargestFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLargestFile) {
        loaded.errors.push_back({{}, "cannot read the plant file: it is larger than a plant file is "
                                     "(1 MiB at most)"});
        return loaded;
    }
    return ParsePlant(text, path, defaults);
}

std::string ErrorText(const std::string &file, const ConfigError &error) {
    if (error.place.line == 0) return file + ": " + error.message;
    return file + ":" + std::to_string(error.place.line) + ":" + std::to_string(error.place.column) +
           ": " + error.message;
}

Plant OneLinePlant(const ChannelSettings &channel, const Policy &policy,
                   std::optional<std::uint8_t> unitId) {
    Plant plant;
    Line line;
    line.name = channel.given;
    line.channel = channel;
    line.policy = policy;
    line.unitId = unitId;
    plant.lines.push_back(std::move(line));
    return plant;
}

}  // namespace vidid::cli::plant
