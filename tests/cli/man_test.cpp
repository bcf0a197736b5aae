// SPDX-License-Identifier: MIT
// The manual pages are the programs' help: every option line of vidid's help
// (of the program and of each command) and of vidid-sim's stands in its page,
// so a page that lags behind a changed help fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/fixture.h"

namespace {

using vidid::cli_test::kVidid;

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// As the page holds text: hyphens and backslashes escaped.
std::string Roff(const std::string &text) {
    std::string out;
    for (const char c : text) out += c == '-' ? "\\-" : c == '\\' ? "\\e" : std::string(1, c);
    return out;
}

std::string Trim(const std::string &text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Each option line of a help text: the option, and the first line of its text.
std::vector<std::pair<std::string, std::string>> Options(const std::string &help) {
    std::vector<std::pair<std::string, std::string>> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || indent == 0 || indent > 6 || line[indent] != '-') continue;
        const std::size_t gap = line.find("  ", indent);
        options.emplace_back(Trim(line.substr(indent, gap - indent)),
                             gap == std::string::npos ? "" : Trim(line.substr(gap)));
    }
    return options;
}

void ExpectInPage(const std::string &page, const std::string &help, const std::string &what) {
    const auto options = Options(help);
    ASSERT_FALSE(options.empty()) << what << " lists no option";
    for (const auto &[option, text] : options) {
        EXPECT_NE(page.find(".B " + Roff(option) + "\n"), std::string::npos)
            << what << ": the page lacks the option " << option;
        EXPECT_NE(page.find(Roff(text)), std::string::npos)
            << what << ": the page lacks " << option << "'s text '" << text << "'";
    }
}

TEST(ManPages, HoldEveryOptionOfTheHelpAsTheHelpWordsIt) {
    const std::string page = ReadFile(std::string(VIDID_MAN_DIR) + "/vidid.1");
    ASSERT_FALSE(page.empty()) << "no " << VIDID_MAN_DIR << "/vidid.1";
    ExpectInPage(page, vidid::cli_test::Run({kVidid, "--help"}).out, "vidid --help");
    for (const char *command : {"info", "parse", "read", "write", "watch", "scan", "serve", "ports",
                                "demo"}) {
        EXPECT_NE(page.find(".SH vidid " + std::string(command) + "\n"), std::string::npos)
            << "no section for " << command;
        ExpectInPage(page, vidid::cli_test::Run({kVidid, command, "--help"}).out,
                     std::string("vidid ") + command + " --help");
    }
    const std::string simPage = ReadFile(std::string(VIDID_MAN_DIR) + "/vidid-sim.1");
    ASSERT_FALSE(simPage.empty()) << "no " << VIDID_MAN_DIR << "/vidid-sim.1";
    ExpectInPage(simPage, vidid::cli_test::Run({VIDID_SIM_PATH, "--help"}).out, "vidid-sim --help");
}

}  // namespace
