// The driver's folders call one way only: driver -> plc -> serial -> channel
// -> platform. An include from a lower folder of src/ to a higher one fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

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

}  // namespace
