// The gateway's choice of Modbus exception against the two guides: every rule
// has its row in docs/gateway.md, every message a rule looks for is one that
// docs/messages.md lists (and so one the driver logs), and the messages of
// the usual failures get the exceptions the guide promises.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "serve_map.h"
#include "vidid/nuv.h"

namespace {

namespace fs = std::filesystem;
using vidid::cli::serve::Exception;
using vidid::cli::serve::ExceptionFor;
using vidid::cli::serve::ExceptionRule;
using vidid::cli::serve::ExceptionRules;

const fs::path kRoot = VIDID_SOURCE_DIR;

std::vector<std::string> ReadLines(const fs::path &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The format strings of docs/messages.md's entries.
const std::vector<std::string> &DocumentedFormats() {
    static const std::vector<std::string> formats = [] {
        std::vector<std::string> found;
        const std::regex heading(R"(^#{2,6} `(VIDID> [^`]*)`\s*$)");
        for (const std::string &line : ReadLines(kRoot / "docs" / "messages.md")) {
            std::smatch match;
            if (std::regex_match(line, match, heading)) found.push_back(match[1]);
        }
        return found;
    }();
    return formats;
}

// A format string as a pattern that its logged texts match.
std::regex Pattern(const std::string &format) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string escaped = std::regex_replace(format, special, R"(\$&)");
    static const std::regex placeholder(R"(%(lf|d|u|x|s))");
    return std::regex(std::regex_replace(escaped, placeholder, ".+"));
}

bool IsLogged(const std::string &text) {
    for (const std::string &format : DocumentedFormats()) {
        if (std::regex_match(text, Pattern(format))) return true;
    }
    return false;
}

// A logged text of the format, with 0 for a hexadecimal byte and 1 for other numbers
// (a rule may name a value: "wrong reply(0) #5").
std::string Instance(const std::string &format) {
    static const std::regex placeholder(R"(%(lf|d|u|x|s))");
    std::string text;
    std::sregex_token_iterator piece(format.begin(), format.end(), placeholder, {-1, 1});
    for (bool isPlaceholder = false; piece != std::sregex_token_iterator(); ++piece) {
        if (!isPlaceholder) {
            text += piece->str();
        } else {
            const std::string kind = piece->str();
            text += kind == "x" ? "0" : kind == "s" ? "Receive" : kind == "lf" ? "1.000000" : "1";
        }
        isPlaceholder = !isPlaceholder;
    }
    return text;
}

std::string Hex(Exception exception) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(exception));
    return text;
}

TEST(GatewayExceptions, EveryRuleHasItsRowInTheGatewayGuide) {
    const std::vector<std::string> guide = ReadLines(kRoot / "docs" / "gateway.md");
    ASSERT_FALSE(guide.empty()) << "docs/gateway.md is missing";
    for (const ExceptionRule &rule : ExceptionRules()) {
        const std::string row = "| " + std::string(rule.condition) + " | " + Hex(rule.exception) + " ";
        bool found = false;
        for (const std::string &line : guide) found = found || line.starts_with(row);
        EXPECT_TRUE(found) << "docs/gateway.md has no row beginning '" << row << "'";
    }
}

TEST(GatewayExceptions, EveryMessageARuleLooksForIsOneTheDriverLogs) {
    ASSERT_FALSE(DocumentedFormats().empty()) << "no entry found in docs/messages.md";
    for (const ExceptionRule &rule : ExceptionRules()) {
        if (rule.text.empty()) continue;
        bool found = false;
        for (const std::string &format : DocumentedFormats()) {
            found = found || Instance(format).find(rule.text) != std::string::npos;
        }
        EXPECT_TRUE(found) << "no message of docs/messages.md holds '" << rule.text << "'";
    }
}

struct Case {
    const char *name;
    std::int32_t result;
    const char *reason;  // as the driver logs it
    Exception exception;
};

constexpr Case kCases[] = {
    {"controller silent", NUV_FAILED, "VIDID> ReadDBAddr() Receive() error #1 (r=5)",
     vidid::cli::serve::kTargetFailed},
    {"write broken off", NUV_FAILED, "VIDID> DoWrite() Receive() error #4 (r=5)",
     vidid::cli::serve::kTargetFailed},
    {"garbled answer", NUV_FAILED, "VIDID> ReadFromToAddr() wrong reply #3 (r=5)",
     vidid::cli::serve::kTargetFailed},
    {"frame of another DB", NUV_FAILED, "VIDID> ReadDBAddr() wrong reply(41) #5 (r=5)",
     vidid::cli::serve::kTargetFailed},
    {"port failed", NUV_FAILED, "VIDID> ReadDBAddr() Send() error #1 (r=5)",
     vidid::cli::serve::kPathUnavailable},
    {"port failed in a write", NUV_FAILED, "VIDID> DoWrite() Send() error #4.2 (r=5)",
     vidid::cli::serve::kPathUnavailable},
    {"no such DB", NUV_FAILED, "VIDID> ReadDBAddr() wrong reply(0) #5 (r=5)",
     vidid::cli::serve::kIllegalAddress},
    {"port not open", NUV_REFUSED, "VIDID> Single Read() , ret val is 1",
     vidid::cli::serve::kPathUnavailable},
    {"bit number refused", NUV_REFUSED, "VIDID> DoWrite() bit number 16 out of range (-1, 0-15)",
     vidid::cli::serve::kIllegalAddress},
};

TEST(GatewayExceptions, TheDriversMessagesGetTheExceptionsTheGuidePromises) {
    for (const Case &c : kCases) {
        EXPECT_TRUE(IsLogged(c.reason)) << c.name << ": '" << c.reason
                                        << "' is no message of docs/messages.md";
        EXPECT_EQ(Hex(ExceptionFor(c.result, c.reason)), Hex(c.exception))
            << c.name << ": result " << c.result << " with '" << c.reason << "'";
    }
}

}  // namespace
