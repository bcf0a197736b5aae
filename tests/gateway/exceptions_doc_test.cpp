// SPDX-License-Identifier: MIT
// The gateway's choice of Modbus exception against the two guides: every rule
// has its row in docs/gateway.md, every cause of a failure has its rule, and
// the messages of the usual failures (each one docs/messages.md lists, and so
// one the driver logs) get the exceptions the guide promises.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/modbus/map.h"
#include "vidid/nuv.h"

namespace {

namespace fs = std::filesystem;
using vidid::cli::Cause;
using vidid::cli::gateway::modbus::Exception;
using vidid::cli::gateway::modbus::ExceptionFor;
using vidid::cli::gateway::modbus::ExceptionRule;
using vidid::cli::gateway::modbus::ExceptionRules;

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

// Every cause the classifier knows gets exactly one answer.
TEST(GatewayExceptions, EveryCauseOfAFailureHasOneRule) {
    for (int value = 0; value <= static_cast<int>(Cause::kUnknown); ++value) {
        const auto cause = static_cast<Cause>(value);
        int rules = 0;
        for (const ExceptionRule &rule : ExceptionRules()) rules += rule.cause == cause;
        EXPECT_EQ(rules, cause == Cause::kDone ? 0 : 1) << vidid::cli::CauseName(cause);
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
     vidid::cli::gateway::modbus::kTargetFailed},
    {"write broken off", NUV_FAILED, "VIDID> DoWrite() Receive() error #4 (r=5)",
     vidid::cli::gateway::modbus::kTargetFailed},
    {"garbled answer", NUV_FAILED, "VIDID> ReadFromToAddr() wrong reply #3 (r=5)",
     vidid::cli::gateway::modbus::kTargetFailed},
    {"frame garbled at byte 0", NUV_FAILED, "VIDID> ReadDBAddr() wrong reply(41) #5 (r=5)",
     vidid::cli::gateway::modbus::kTargetFailed},
    {"port failed", NUV_FAILED, "VIDID> ReadDBAddr() Send() error #1 (r=5)",
     vidid::cli::gateway::modbus::kPathUnavailable},
    {"port failed in a write", NUV_FAILED, "VIDID> DoWrite() Send() error #4.2 (r=5)",
     vidid::cli::gateway::modbus::kPathUnavailable},
    {"no such DB", NUV_FAILED, "VIDID> ReadDBAddr() wrong reply(0) #5 (r=5)",
     vidid::cli::gateway::modbus::kIllegalAddress},
    {"port not open", NUV_REFUSED, "VIDID> Single Read() , ret val is 1",
     vidid::cli::gateway::modbus::kPathUnavailable},
    {"bit number refused", NUV_REFUSED, "VIDID> DoWrite() bit number 16 out of range (-1, 0-15)",
     vidid::cli::gateway::modbus::kIllegalAddress},
};

TEST(GatewayExceptions, TheDriversMessagesGetTheExceptionsTheGuidePromises) {
    for (const Case &c : kCases) {
        EXPECT_TRUE(IsLogged(c.reason)) << c.name << ": '" << c.reason
                                        << "' is no message of docs/messages.md";
        const std::vector<std::string> messages = {c.reason};
        const Exception exception =
            ExceptionFor(vidid::cli::Diagnose({c.result, messages, std::nullopt}).cause);
        EXPECT_EQ(Hex(exception), Hex(c.exception))
            << c.name << ": result " << c.result << " with '" << c.reason << "'";
    }
}

}  // namespace
