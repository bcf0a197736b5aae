// The hint vidid gives after a failed read or write: the table is the one
// docs/messages.md shows, it covers every message that ends an attempt, and
// against the simulator each kind of failure gets the hint its last message calls for.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/fixture.h"
#include "hints.h"

namespace {

using vidid::cli::HintFor;
using vidid::cli::Hints;
using vidid::cli::MatchesFormat;
using vidid::cli_test::Show;
using vidid::cli_test::SimulatedController;
using vidid::sim::Fault;
using vidid::sim::FaultAction;
using vidid::sim::Kind;

std::vector<std::string> MessagesMd() {
    std::ifstream file(std::string(VIDID_SOURCE_DIR) + "/docs/messages.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The rows of the table under "## What vidid suggests": | message | hint |.
// The messages stand without code spans: a pattern is no message the driver
// logs, and code spans hold only those (the unit tests check that).
std::vector<std::pair<std::string, std::string>> DocumentedHints() {
    std::vector<std::pair<std::string, std::string>> rows;
    bool inSection = false;
    for (const std::string &line : MessagesMd()) {
        if (line.starts_with("## ")) inSection = line == "## What vidid suggests";
        if (!inSection || !line.starts_with("| VIDID> ")) continue;
        const std::size_t between = line.find(" | ", 2);
        if (between == std::string::npos || !line.ends_with(" |")) continue;
        rows.emplace_back(line.substr(2, between - 2),
                          line.substr(between + 3, line.size() - between - 5));
    }
    return rows;
}

struct Entry {
    std::string message;
    bool endsAnAttempt;  // its first line names the result of the attempt
};

// Every "#### `message`" of the document, and whether it ends an attempt.
std::vector<Entry> DocumentedMessages() {
    const std::vector<std::string> lines = MessagesMd();
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("#### `") || !lines[i].ends_with("`")) continue;
        std::size_t first = i + 1;
        while (first < lines.size() && lines[first].empty()) ++first;
        entries.push_back({lines[i].substr(6, lines[i].size() - 7),
                           first < lines.size() &&
                               lines[first].find("Result of the attempt") != std::string::npos});
    }
    return entries;
}

TEST(HintTable, IsTheTableOfDocsMessagesMd) {
    const auto documented = DocumentedHints();
    ASSERT_FALSE(documented.empty()) << "no table under '## What vidid suggests' in messages.md";
    std::vector<std::pair<std::string, std::string>> code;
    for (const vidid::cli::Hint &hint : Hints()) code.emplace_back(hint.message, hint.advice);
    EXPECT_EQ(code, documented) << "tools/vidid/hints.cpp and docs/messages.md disagree";
}

TEST(HintTable, CoversEveryMessageThatEndsAnAttemptAndNamesNoOther) {
    const std::vector<Entry> entries = DocumentedMessages();
    std::size_t ending = 0;
    for (const Entry &entry : entries) {
        if (!entry.endsAnAttempt) continue;
        ++ending;
        bool covered = false;
        for (const vidid::cli::Hint &hint : Hints()) {
            covered = covered || MatchesFormat(hint.message, entry.message);
        }
        EXPECT_TRUE(covered) << "no hint for '" << entry.message << "'";
    }
    EXPECT_GT(ending, 50U) << "messages.md's entries were not found";
    // A row is a message of the document, or one of them with a placeholder filled in.
    for (const vidid::cli::Hint &hint : Hints()) {
        bool known = false;
        for (const Entry &entry : entries) {
            known = known || MatchesFormat(hint.message, entry.message) ||
                    MatchesFormat(entry.message, hint.message);
        }
        EXPECT_TRUE(known) << "the row '" << hint.message << "' names no message of messages.md";
    }
}

struct MatchCase {
    const char *format;
    const char *text;
    bool matches;
};

TEST(HintTable, PlaceholdersStandForTextAndWrittenBytesForThemselves) {
    for (const MatchCase &c : {
             MatchCase{"VIDID> %s() Send() error %s (r=%d)", "VIDID> DoWrite() Send() error #4.2 (r=3)", true},
             MatchCase{"VIDID> %s() Send() error %s (r=%d)", "VIDID> DoWrite() Receive() error #4 (r=3)", false},
             MatchCase{"VIDID> ReadDBAddr() wrong reply(0) #5 (r=%d)", "VIDID> ReadDBAddr() wrong reply(0) #5 (r=5)", true},
             MatchCase{"VIDID> ReadDBAddr() wrong reply(0) #5 (r=%d)", "VIDID> ReadDBAddr() wrong reply(3) #5 (r=5)", false},
             MatchCase{"VIDID> ...Waited for DLE ACK but got 10 15 (r=%d)", "VIDID> ...Waited for DLE ACK STX but got 10 15 2 (r=1)", false},
             MatchCase{"a %d b", "a   b", true},  // a blank is text like any other
             MatchCase{"a %d b", "a b", false},  // a placeholder is never empty
             MatchCase{"IFG failed (%lfms < %dms)", "IFG failed (3.000000ms < 5ms)", true},
         }) {
        EXPECT_EQ(MatchesFormat(c.format, c.text), c.matches) << c.format << " / " << c.text;
    }
}

struct ChoiceCase {
    const char *name;
    std::vector<std::string> messages;
    const char *hint;  // the start of the hint
};

TEST(HintTable, TheLastMessageDecidesUnlessItsCauseCameJustBefore) {
    const std::string retries = "VIDID> DoRead(), # of retries : 4";
    const std::string result = "VIDID> Single Read() , ret val is 2";
    for (const ChoiceCase &c : {
             ChoiceCase{"Silent",
                        {"VIDID> ReadDBAddr() Receive() error #1 (r=4)",
                         "VIDID> ReadDBAddr() Receive() error #1 (r=5)", retries, result},
                        "nothing answered"},
             ChoiceCase{"LineErrorFirst",
                        {"VIDID> ReadFromToAddr() Receive() error #5.1 (r=4)",
                         "VIDID> Receive() line error (parity)",
                         "VIDID> ReadFromToAddr() Receive() error #5.1 (r=5)", retries, result},
                        "bytes arrived damaged"},
             ChoiceCase{"DuplicatedDleFirst",
                        {"VIDID> ReceiveDupDLE() error reading duplicated DLE",
                         "VIDID> ReadDBAddr() Receive() error #5.1 (r=5)", retries, result},
                        "the data frame ended early"},
             // The note before the bytes is no cause: the bytes say more.
             ChoiceCase{"RefusedAfterItsNote",
                        {"VIDID> ReadDBAddr() wrong reply #1",
                         "VIDID> ...Waited for DLE ACK but got 10 15 (r=5)", retries, result},
                        "the controller refused (DLE NAK)"},
             // A cause of an earlier attempt does not reach past that attempt's end.
             ChoiceCase{"EarlierLineError",
                        {"VIDID> Receive() line error (framing)",
                         "VIDID> ReadDBAddr() Receive() error #2 (r=4)",
                         "VIDID> ReadDBAddr() wrong reply(0) #5 (r=5)", retries, result},
                        "the controller has no such DB"},
             ChoiceCase{"Unknown", {"VIDID> Something new (r=5)"}, "the driver's message is explained"},
             ChoiceCase{"NoMessage", {}, "check the cable"},
         }) {
        EXPECT_EQ(std::string(HintFor(c.messages)).rfind(c.hint, 0), 0U)
            << c.name << ": " << HintFor(c.messages);
    }
}

// Against the simulator: a fault in every dialogue, and the hint vidid read gives.
struct FailureCase {
    const char *name;
    std::vector<Fault> faults;
    const char *address;
    const char *reason;  // part of the driver's message vidid quotes
    const char *hint;    // the start of the hint
};
void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << c.name;
}

class FailedRead : public SimulatedController, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedRead, EndsWithTheHintOfTheDriversLastMessage) {
    for (const Fault &fault : GetParam().faults) {
        std::string error;
        ASSERT_TRUE(server->WithController([&](vidid::sim::Controller &c) {
            return c.faults().Add(fault, &error);
        })) << error;
    }
    const vidid::cli_test::Outcome outcome =
        Vidid({"read", "--port", "./line", "--timeout", "30ms", GetParam().address});
    EXPECT_EQ(outcome.status, 2) << Show(outcome);
    ASSERT_EQ(vidid::cli_test::Lines(outcome.err).size(), 1U) << Show(outcome);
    EXPECT_NE(outcome.err.find(GetParam().reason), std::string::npos) << Show(outcome);
    EXPECT_NE(outcome.err.find(std::string("): ") + GetParam().hint), std::string::npos)
        << Show(outcome);
}

Fault Every(Kind kind, std::uint8_t step, FaultAction action, std::vector<std::uint8_t> bytes = {},
            std::uint32_t arg = 0) {
    return Fault{kind, step, action, arg, std::move(bytes), 0};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedRead,
    ::testing::Values(
        FailureCase{"NoSuchDb", {}, "006000", "wrong reply(0) #5 (r=5)", "the controller has no such DB"},
        FailureCase{"Refused",
                    {Every(Kind::Any, 1, FaultAction::Wrong, {0x10, 0x15})},
                    "005000",
                    "Waited for DLE ACK but got 10 15 (r=5)",
                    "the controller refused (DLE NAK)"},
        FailureCase{"Echo",
                    {Every(Kind::Any, 1, FaultAction::Wrong, {0x02, 0x1A})},
                    "005000",
                    "Waited for DLE ACK but got 2 1a (r=5)",
                    "the driver's own STX came back"},
        FailureCase{"Garbled",
                    {Every(Kind::Any, 1, FaultAction::Wrong, {0xFF, 0xFE})},
                    "005000",
                    "Waited for DLE ACK but got ff fe (r=5)",
                    "the answer held other bytes"},
        FailureCase{"SilentInTheMiddle",
                    {Every(Kind::Read, 3, FaultAction::Silent)},
                    "005000",
                    "ReadFromToAddr() Receive() error #3 (r=5)",
                    "the controller answered, then fell silent"},
        FailureCase{"ShortDataFrame",
                    {Every(Kind::Read, 5, FaultAction::Truncate, {}, 3)},
                    "016000:3",
                    "ReadFromToAddr() Receive() error #5.1 (r=5)",
                    "the data frame came short"},
        FailureCase{"DuplicatedDle",
                    {Every(Kind::DbQuery, 5, FaultAction::DleInField, {}, 2)},
                    "005000",
                    "ReadDBAddr() Receive() error #5.1 (r=5)",
                    "the data frame ended early"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
