// SPDX-License-Identifier: MIT
// The driver's folders call one way only: driver -> plc -> serial -> channel
// -> platform. An include from a lower folder of src/ to a higher one fails.
// vidid's folders likewise: commands -> app -> plant -> output -> driver ->
// os, and gateway -> plant, driver, os: the gateway knows nothing of the
// command line. tools/ reach the driver through the public header alone, but
// for one file: the mapping of port names to devices, which vidid compiles too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The public header (include/vidid) lies below them all.
const std::map<std::string, int> kRank = {
    {"vidid", -1}, {"platform", 0}, {"channel", 1}, {"serial", 2}, {"plc", 3}, {"driver", 4},
};

TEST(Layers, NoFolderOfTheDriverIncludesAHigherOne) {
    const fs::path src = fs::path(VIDID_SOURCE_DIR) / "src";
    const std::regex include(R"re(^\s*#\s*include\s*"([a-z]+)/[^"]+")re");
    int files = 0;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string folder = entry.path().parent_path().filename().string();
        ASSERT_TRUE(kRank.contains(folder)) << "src/" << folder << " has no place in the layers";
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            const std::string to = match[1];
            ASSERT_TRUE(kRank.contains(to)) << entry.path() << ":" << number << " " << line;
            EXPECT_LE(kRank.at(to), kRank.at(folder))
                << fs::relative(entry.path(), src).string() << ":" << number << " includes " << to
                << "/, a higher folder";
        }
    }
    EXPECT_GT(files, 10);
}

// What each folder of tools/vidid may include of the others ("vidid" is the
// public header, "host" the shared host harness in tools/host).
const std::map<std::string, std::set<std::string>> kToolIncludes = {
    {"os", {"vidid", "os", "platform"}},  // platform: the device names the driver maps
    {"driver", {"vidid", "host", "driver", "os"}},
    {"output", {"vidid", "driver", "output", "os"}},
    // A plant: its file, lines and typed tags, for the commands and the gateway.
    {"plant", {"vidid", "driver", "plant", "output", "os"}},
    {"gateway", {"vidid", "driver", "gateway", "plant", "os"}},
    {"operations", {"vidid", "driver", "gateway", "operations", "os"}},
    {"app", {"vidid", "host", "app", "plant", "output", "driver", "os"}},
    {"commands",
     {"vidid", "host", "sim", "commands", "app", "plant", "output", "gateway", "operations",
      "driver", "os"}},
};

// The first folder of tools/vidid a file lies in ("gateway" for gateway/modbus/).
std::string ToolFolder(const fs::path &file, const fs::path &root) {
    return fs::relative(file, root).begin()->string();
}

TEST(Layers, NoFolderOfVididIncludesOneAboveIt) {
    const fs::path root = fs::path(VIDID_SOURCE_DIR) / "tools" / "vidid";
    const std::regex include(R"re(^\s*#\s*include\s*"([a-z]+)/[^"]+")re");
    // A file of its own folder is named with the folder too, so that every
    // include is checked.
    const std::regex bare(R"re(^\s*#\s*include\s*"[^/"]+")re");
    int files = 0;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
        const std::string folder = ToolFolder(entry.path(), root);
        ASSERT_TRUE(kToolIncludes.contains(folder))
            << fs::relative(entry.path(), root).string() << " lies in no folder of the layers";
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            EXPECT_FALSE(std::regex_search(line, bare))
                << "tools/vidid/" << fs::relative(entry.path(), root).string() << ":" << number
                << " names no folder: " << line;
            if (!std::regex_search(line, match, include)) continue;
            EXPECT_TRUE(kToolIncludes.at(folder).contains(match[1]))
                << "tools/vidid/" << fs::relative(entry.path(), root).string() << ":" << number
                << " includes " << match[1] << "/, which " << folder << "/ may not";
        }
    }
    EXPECT_GT(files, 30);
}

// The one driver source file that tools/ compile, and its header.
const std::string kSharedHeader = "platform/posix_device_name.h";
const std::string kSharedSource = "platform/posix_device_name.cpp";

// The includes in quotes of a file, in order.
std::vector<std::string> QuotedIncludes(const fs::path &file) {
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::string> includes;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_search(line, match, include)) includes.push_back(match[1]);
    }
    return includes;
}

TEST(Layers, ToolsIncludeOfTheDriverOnlyTheDeviceNameMapping) {
    const fs::path tools = fs::path(VIDID_SOURCE_DIR) / "tools";
    int files = 0;
    int sharing = 0;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(tools)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        for (const std::string &to : QuotedIncludes(entry.path())) {
            // vidid's own folders (tools/vidid/driver/ too) are no part of the driver.
            const bool own = fs::exists(entry.path().parent_path() / to) ||
                             fs::exists(tools / "vidid" / to) || fs::exists(tools / to);
            const bool driver = to.starts_with("src/") ||
                                (!own && fs::exists(fs::path(VIDID_SOURCE_DIR) / "src" / to));
            if (!driver) continue;
            EXPECT_EQ(to, kSharedHeader)
                << fs::relative(entry.path(), tools).string() << " includes " << to
                << " of the driver; tools/ take only the public header and " << kSharedHeader;
            if (to == kSharedHeader) ++sharing;
        }
    }
    EXPECT_GT(files, 10);
    EXPECT_GE(sharing, 1) << "vidid maps port names with the driver's own " << kSharedSource;
}

TEST(Layers, TheDeviceNameMappingBringsNothingOfTheDriverAlong) {
    const fs::path src = fs::path(VIDID_SOURCE_DIR) / "src";
    EXPECT_TRUE(QuotedIncludes(src / kSharedHeader).empty())
        << kSharedHeader << " includes only system headers";
    EXPECT_EQ(QuotedIncludes(src / kSharedSource), std::vector<std::string>{kSharedHeader})
        << kSharedSource << " includes of src/ only its own header";
}

}  // namespace
