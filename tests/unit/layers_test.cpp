// The driver's folders call one way only: driver -> plc -> serial -> channel
// -> platform. An include from a lower folder of src/ to a higher one fails.
// tools/ reach the driver through the public header alone, but for one file:
// the mapping of port names to devices, which vidid compiles too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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
            const std::string first = to.substr(0, to.find('/'));
            const bool driver = to.find('/') != std::string::npos &&
                                (first == "src" || (kRank.contains(first) && first != "vidid"));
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
