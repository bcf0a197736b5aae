// SPDX-License-Identifier: MIT
// docs/messages.md against the driver's own messages: every message the
// sources can log has an entry, every entry names a message the sources still
// have, and each entry gives the level the message is logged at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTag = "VIDID> ";
constexpr std::int32_t kTraceLevel = 8;
constexpr std::int32_t kErrorLevel = 32;

const fs::path kRoot = VIDID_SOURCE_DIR;
const fs::path kReference = kRoot / "docs" / "messages.md";

struct Message {
    std::string file;  // where the format string is, relative to the root
    std::int32_t level = kTraceLevel;
};

// Format strings as they stand in the sources, escapes included.
using Messages = std::map<std::string, Message>;

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Adds the messages of one source file. String literals are joined as the
// compiler joins adjacent ones, so a message split over lines or kept in a
// table counts whole. Comments and character literals are skipped. A message
// is at level 32 where its literal is the format of a Log(kLogError, ...)
// call; the formats kept in tables are logged at level 8.
void CollectMessages(std::string_view source, const std::string &file, Messages &messages) {
    std::string code;  // what came before, without blanks, comments and literals
    std::size_t i = 0;
    const auto skipBlanksAndComments = [&] {
        for (;;) {
            while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i])) != 0) ++i;
            if (source.substr(i, 2) == "//") {
                i = std::min(source.find('\n', i), source.size());
            } else if (source.substr(i, 2) == "/*") {
                const std::size_t end = source.find("*/", i + 2);
                i = end == std::string_view::npos ? source.size() : end + 2;
            } else {
                return;
            }
        }
    };
    // From the opening quote at i to past the closing one; the body as written.
    const auto takeQuoted = [&](char quote) {
        std::string body;
        for (++i; i < source.size() && source[i] != quote; ++i) {
            if (source[i] == '\\' && i + 1 < source.size()) body += source[i++];
            body += source[i];
        }
        ++i;
        return body;
    };

    for (skipBlanksAndComments(); i < source.size(); skipBlanksAndComments()) {
        const char c = source[i];
        if (c == '"') {
            const bool error = code.ends_with("Log(kLogError,") || code.ends_with("Log(NUV_LOG_ERROR,");
            std::string text;
            do {
                text += takeQuoted('"');
                skipBlanksAndComments();
            } while (i < source.size() && source[i] == '"');
            code += "\"\"";
            if (!text.starts_with(kTag)) continue;
            Message &message = messages[text];
            if (message.file.empty()) message.file = file;
            if (error) message.level = kErrorLevel;
        } else if (c == '\'' && (i == 0 || !IsIdentifierChar(source[i - 1]))) {
            takeQuoted('\'');  // a character literal; after a digit it is a digit separator
            code += "''";
        } else {
            code += c;
            ++i;
        }
    }
}

std::string ReadText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const Messages &DriverMessages() {
    static const Messages messages = [] {
        Messages found;
        std::vector<fs::path> files;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(kRoot / "src")) {
            const fs::path &path = entry.path();
            if (entry.is_regular_file() && (path.extension() == ".cpp" || path.extension() == ".h")) {
                files.push_back(path);
            }
        }
        std::sort(files.begin(), files.end());
        for (const fs::path &path : files) {
            CollectMessages(ReadText(path), fs::relative(path, kRoot).generic_string(), found);
        }
        return found;
    }();
    return messages;
}

struct Entry {
    std::int32_t level = 0;  // 0 when the entry gives none
    int line = 0;
};

struct Reference {
    std::map<std::string, Entry> entries;
    std::vector<std::string> duplicates;
    std::vector<std::pair<std::string, int>> quotes;  // code spans outside entry headings
};

// An entry is a heading that holds the format string in a code span; the
// first line of text under it (or under the run of headings it starts) reads
// "Level 8" or "Level 32". Fenced blocks hold examples of logged text and are
// not read.
const Reference &DocumentedMessages() {
    static const Reference reference = [] {
        Reference read;
        const std::regex heading(R"(^#{2,6} `(VIDID> [^`]*)`\s*$)");
        const std::regex level(R"(^Level (\d+)\b)");
        const std::regex quote("`(VIDID> [^`]*)`");
        std::istringstream lines(ReadText(kReference));
        std::vector<std::string> awaitingLevel;
        bool fenced = false;
        int number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with("```")) fenced = !fenced;
            if (fenced || line.starts_with("```")) continue;
            std::smatch match;
            if (std::regex_match(line, match, heading)) {
                const std::string text = match[1];
                if (read.entries.contains(text)) read.duplicates.push_back(text);
                read.entries[text] = Entry{0, number};
                awaitingLevel.push_back(text);
                continue;
            }
            if (line.empty() || line.starts_with("#")) {
                if (line.starts_with("#")) awaitingLevel.clear();
            } else {
                if (std::regex_search(line, match, level)) {
                    for (const std::string &text : awaitingLevel) {
                        read.entries[text].level = std::stoi(match[1]);
                    }
                }
                awaitingLevel.clear();
            }
            for (auto it = std::sregex_iterator(line.begin(), line.end(), quote);
                 it != std::sregex_iterator(); ++it) {
                read.quotes.emplace_back((*it)[1], number);
            }
        }
        return read;
    }();
    return reference;
}

TEST(MessageReference, EveryMessageTheDriverLogsHasAnEntry) {
    ASSERT_FALSE(DriverMessages().empty()) << "no message found under " << (kRoot / "src");
    for (const auto &[text, message] : DriverMessages()) {
        EXPECT_TRUE(DocumentedMessages().entries.contains(text))
            << "docs/messages.md has no entry for `" << text << "` (" << message.file << ")";
    }
}

TEST(MessageReference, EveryEntryIsAMessageTheDriverLogs) {
    ASSERT_FALSE(DocumentedMessages().entries.empty()) << "no entry found in " << kReference;
    for (const auto &[text, entry] : DocumentedMessages().entries) {
        EXPECT_TRUE(DriverMessages().contains(text))
            << "docs/messages.md:" << entry.line << ": the driver no longer logs `" << text << "`";
    }
    for (const std::string &text : DocumentedMessages().duplicates) {
        ADD_FAILURE() << "docs/messages.md has more than one entry for `" << text << "`";
    }
    for (const auto &[text, line] : DocumentedMessages().quotes) {
        EXPECT_TRUE(DriverMessages().contains(text))
            << "docs/messages.md:" << line << ": quotes `" << text
            << "`, which the driver does not log (logged text goes into a fenced block)";
    }
}

TEST(MessageReference, EveryEntryGivesTheLevelTheDriverLogsAt) {
    for (const auto &[text, entry] : DocumentedMessages().entries) {
        const auto found = DriverMessages().find(text);
        if (found == DriverMessages().end()) continue;  // reported above
        EXPECT_EQ(entry.level, found->second.level)
            << "docs/messages.md:" << entry.line << ": `" << text << "` is logged at level "
            << found->second.level << (entry.level == 0 ? ", and the entry gives no level" : "");
    }
}

TEST(MessageReference, SplitLiteralsAndErrorCallsAreRead) {
    const std::string source =
        "// \"VIDID> in a comment\"\n"
        "const char quote = '\"'; int n = 1'000;\n"
        "Log(kLogTrace, \"VIDID> split \" /* between */\n"
        "               \"over lines %d\", n);\n"
        "Log(kLogError, \"VIDID> an error\");\n"
        "const char *row[] = {\"VIDID> in a \\\"table\\\"\", \"not a message\"};\n";
    Messages messages;
    CollectMessages(source, "example.cpp", messages);
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages.at("VIDID> split over lines %d").level, kTraceLevel);
    EXPECT_EQ(messages.at("VIDID> an error").level, kErrorLevel);
    EXPECT_EQ(messages.at(R"(VIDID> in a \"table\")").level, kTraceLevel);
}

}  // namespace
