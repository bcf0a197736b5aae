// SPDX-License-Identifier: MIT
// Why a call failed, read once for every tool: the message table is the one
// docs/messages.md shows and covers every message that ends an attempt; one
// table of cases runs through the hint, scan's verdict, the gateway's
// exception and the cause the host reports; against the simulator each kind
// of failure gets the hint its last message (and the bytes) call for.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/fixture.h"
#include "commands/scan.h"
#include "driver/cause.h"
#include "gateway/modbus/map.h"

namespace {

using vidid::cli::Cause;
using vidid::cli::CauseName;
using vidid::cli::DbVerdict;
using vidid::cli::Diagnose;
using vidid::cli::Evidence;
using vidid::cli::MatchesFormat;
using vidid::cli::MessageRow;
using vidid::cli::MessageRows;
namespace serve = vidid::cli::gateway::modbus;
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
    for (const MessageRow &hint : MessageRows()) code.emplace_back(hint.message, hint.advice);
    EXPECT_EQ(code, documented) << "tools/vidid/driver/cause.cpp and docs/messages.md disagree";
}

TEST(HintTable, CoversEveryMessageThatEndsAnAttemptAndNamesNoOther) {
    const std::vector<Entry> entries = DocumentedMessages();
    std::size_t ending = 0;
    for (const Entry &entry : entries) {
        if (!entry.endsAnAttempt) continue;
        ++ending;
        bool covered = false;
        for (const MessageRow &hint : MessageRows()) {
            covered = covered || MatchesFormat(hint.message, entry.message);
        }
        EXPECT_TRUE(covered) << "no hint for '" << entry.message << "'";
    }
    EXPECT_GT(ending, 50U) << "messages.md's entries were not found";
    // A row is a message of the document, or one of them with a placeholder filled in.
    for (const MessageRow &hint : MessageRows()) {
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

using Bytes = std::vector<std::uint8_t>;

// The replies of a DB address query up to its data frame, as a controller sends them.
Bytes DbQueryReplies(Bytes frame) {
    Bytes bytes = {0x10, 0x06, 0x02, 0x16, 0x10, 0x03, 0x10, 0x06, 0x02};
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}
// A data frame for DB 5 at 0x0200: byte 5 is 0x41 for a DB the controller has.
Bytes DbFrame(std::uint8_t marker, std::uint8_t db = 5) {
    return {0x00, 0x02, 0x00, 0x70, 0x70, marker, db, 0, 0, 0, 0, 0, 0, 0x10, 0x03};
}

struct AgreementCase {
    const char *name;
    std::int32_t result;
    std::vector<std::string> messages;
    std::optional<Bytes> received;  // none: no line trace
    Cause cause;
    const char *hint;  // the start of the hint
    DbVerdict verdict;
    serve::Exception exception;
};

const std::string kRetries = "VIDID> DoRead(), # of retries : 4";
const std::string kFailedRead = "VIDID> Single Read() , ret val is 2";

std::vector<std::string> FiveTimes(const std::string &format) {
    std::vector<std::string> messages;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        std::string text = format;
        text.replace(text.find("%d"), 2, std::to_string(attempt));
        messages.push_back(text);
    }
    messages.push_back(kRetries);
    messages.push_back(kFailedRead);
    return messages;
}

const std::vector<AgreementCase> kAgreement = {
    {"Done", 0, {}, Bytes{}, Cause::kDone, "", DbVerdict::kFound, serve::kNoException},
    {"Silent", 2, FiveTimes("VIDID> ReadDBAddr() Receive() error #1 (r=%d)"), Bytes{},
     Cause::kNoAnswer, "nothing answered", DbVerdict::kUnanswered, serve::kTargetFailed},
    {"SilentWithoutTrace", 2, FiveTimes("VIDID> ReadDBAddr() Receive() error #1 (r=%d)"),
     std::nullopt, Cause::kNoAnswer, "nothing answered", DbVerdict::kUnanswered,
     serve::kTargetFailed},
    // The same message, but bytes came, too few or not the ones expected: the
    // line settings first, as a wrong speed garbles and shortens a reply.
    {"OneByteThenSilence", 2, FiveTimes("VIDID> ReadDBAddr() Receive() error #1 (r=%d)"),
     Bytes{0x10}, Cause::kPartReply, "the first reply came short or garbled: check --baud",
     DbVerdict::kUnanswered, serve::kTargetFailed},
    {"OneWrongByte", 2, FiveTimes("VIDID> ReadDBAddr() Receive() error #1 (r=%d)"),
     Bytes{0xFF}, Cause::kPartReply, "the first reply came short or garbled: check --baud",
     DbVerdict::kUnanswered, serve::kTargetFailed},
    {"NoSuchDb", 2, FiveTimes("VIDID> ReadDBAddr() wrong reply(0) #5 (r=%d)"),
     DbQueryReplies(DbFrame(0x00)), Cause::kNoSuchDb, "the controller has no such DB",
     DbVerdict::kMissing, serve::kIllegalAddress},
    {"NoSuchDbWithoutTrace", 2, FiveTimes("VIDID> ReadDBAddr() wrong reply(0) #5 (r=%d)"),
     std::nullopt, Cause::kNoSuchDb, "the controller has no such DB", DbVerdict::kMissing,
     serve::kIllegalAddress},
    // Byte 0 is intact, so the message is the same, but the frame names DB 9.
    {"FrameOfAnotherDb", 2, FiveTimes("VIDID> ReadDBAddr() wrong reply(0) #5 (r=%d)"),
     DbQueryReplies(DbFrame(0x41, 9)), Cause::kWrongReply,
     "the answer was not the one the step expects", DbVerdict::kUnanswered,
     serve::kTargetFailed},
    {"FrameGarbledAtItsTrailer", 2, FiveTimes("VIDID> ReadDBAddr() wrong reply(0) #5 (r=%d)"),
     DbQueryReplies({0x00, 0x02, 0x00, 0x70, 0x70, 0x00, 5, 0, 0, 0, 0, 0, 0, 0x10, 0x7F}),
     Cause::kWrongReply, "the answer was not the one the step expects", DbVerdict::kUnanswered,
     serve::kTargetFailed},
    // A line that garbles byte 0 is not a controller without the DB.
    {"FrameGarbledAtByte0", 2, FiveTimes("VIDID> ReadDBAddr() wrong reply(5) #5 (r=%d)"),
     std::nullopt, Cause::kWrongReply, "the answer was not the one the step expects",
     DbVerdict::kUnanswered, serve::kTargetFailed},
    {"Refused", 2, {"VIDID> ReadDBAddr() wrong reply #1", "VIDID> ...Waited for DLE ACK but got 10 15 (r=5)", kRetries, kFailedRead},
     Bytes{0x10, 0x15}, Cause::kWrongReply, "the controller refused (DLE NAK)",
     DbVerdict::kUnanswered, serve::kTargetFailed},
    {"Echo", 2, {"VIDID> ReadDBAddr() wrong reply #1", "VIDID> ...Waited for DLE ACK but got 2 1a (r=5)", kRetries, kFailedRead},
     Bytes{0x02, 0x1A}, Cause::kWrongReply, "the driver's own STX came back",
     DbVerdict::kUnanswered, serve::kTargetFailed},
    {"LineErrorFirst", 2,
     {"VIDID> ReadFromToAddr() Receive() error #5.1 (r=4)", "VIDID> Receive() line error (parity)",
      "VIDID> ReadFromToAddr() Receive() error #5.1 (r=5)", kRetries, kFailedRead},
     Bytes{0x10, 0x06}, Cause::kLineError, "bytes arrived damaged", DbVerdict::kUnanswered,
     serve::kTargetFailed},
    {"DuplicatedDleFirst", 2,
     {"VIDID> ReceiveDupDLE() error reading duplicated DLE",
      "VIDID> ReadDBAddr() Receive() error #5.1 (r=5)", kRetries, kFailedRead},
     std::nullopt, Cause::kPartReply, "the data frame ended early", DbVerdict::kUnanswered,
     serve::kTargetFailed},
    // A cause of an earlier attempt does not reach past that attempt's end.
    {"EarlierLineError", 2,
     {"VIDID> Receive() line error (framing)", "VIDID> ReadDBAddr() Receive() error #2 (r=4)",
      "VIDID> ReadDBAddr() wrong reply(0) #5 (r=5)", kRetries, kFailedRead},
     std::nullopt, Cause::kNoSuchDb, "the controller has no such DB", DbVerdict::kMissing,
     serve::kIllegalAddress},
    {"WriteBrokenOff", 2, {"VIDID> DoWrite() Receive() error #4 (r=5)", "VIDID> Single Write() , ret val is 2"},
     std::nullopt, Cause::kPartReply, "the controller answered, then fell silent",
     DbVerdict::kUnanswered, serve::kTargetFailed},
    {"PortFailed", 2, FiveTimes("VIDID> ReadDBAddr() Send() error #1 (r=%d)"), Bytes{},
     Cause::kPortFailed, "the port itself failed", DbVerdict::kUnanswered,
     serve::kPathUnavailable},
    {"PortFailedInAWrite", 2, {"VIDID> DoWrite() Send() error #4.2 (r=5)"}, std::nullopt,
     Cause::kPortFailed, "the port itself failed", DbVerdict::kUnanswered,
     serve::kPathUnavailable},
    {"PortNotOpen", 1, {"VIDID> Single Read() , ret val is 1"}, std::nullopt,
     Cause::kPortClosed, "the driver's message is explained", DbVerdict::kUnanswered,
     serve::kPathUnavailable},
    {"BitNumberRefused", 1, {"VIDID> DoWrite() bit number 16 out of range (-1, 0-15)"},
     std::nullopt, Cause::kAddressRefused, "the driver's message is explained",
     DbVerdict::kUnanswered, serve::kIllegalAddress},
    {"AddressRefused", 1, {"VIDID> Parse() Illegal DB number"}, std::nullopt,
     Cause::kAddressRefused, "the driver's message is explained", DbVerdict::kUnanswered,
     serve::kIllegalAddress},
    {"Unknown", 2, {"VIDID> Something new (r=5)"}, std::nullopt, Cause::kUnknown,
     "the driver's message is explained", DbVerdict::kUnanswered, serve::kTargetFailed},
    {"NoMessage", 2, {}, std::nullopt, Cause::kUnknown, "check the cable",
     DbVerdict::kUnanswered, serve::kTargetFailed},
};

TEST(Cause, EveryToolReadsAFailureTheSameWay) {
    for (const AgreementCase &c : kAgreement) {
        Evidence evidence{c.result, c.messages, std::nullopt};
        if (c.received) evidence.received = std::span<const std::uint8_t>(*c.received);
        const vidid::cli::Diagnosis diagnosis = Diagnose(evidence);
        EXPECT_EQ(CauseName(diagnosis.cause), CauseName(c.cause)) << c.name;
        EXPECT_EQ(std::string(diagnosis.advice).rfind(c.hint, 0), 0U)
            << c.name << ": " << diagnosis.advice;
        EXPECT_EQ(static_cast<int>(vidid::cli::VerdictFor(diagnosis.cause)),
                  static_cast<int>(c.verdict))
            << c.name;
        EXPECT_EQ(static_cast<int>(serve::ExceptionFor(diagnosis.cause)),
                  static_cast<int>(c.exception))
            << c.name;
        // The gateway's line is lost by failures that are the line's, never by an answer.
        EXPECT_EQ(vidid::cli::LineFailure(diagnosis.cause),
                  c.exception == serve::kTargetFailed || c.exception == serve::kPathUnavailable)
            << c.name;
        if (c.result != 0 && !c.messages.empty()) {
            EXPECT_FALSE(diagnosis.reason.empty()) << c.name;
        }
    }
}

// A speed or framing the controller does not use shows as silence (it drops
// a request it cannot read), as a first reply of other bytes or another
// length, or as line errors: each hint then names the three settings.
TEST(Cause, WhatAWrongLineSettingLooksLikeGetsAHintNamingTheSettings) {
    struct Case {
        const char *name;
        std::vector<std::string> messages;
        Bytes received;
    };
    const std::vector<std::string> firstReply = FiveTimes("VIDID> ReadDBAddr() Receive() error #1 (r=%d)");
    const std::vector<std::string> garbled = {"VIDID> ReadDBAddr() wrong reply #1", "VIDID> ...Waited for DLE ACK but got f0 7e (r=5)", kRetries, kFailedRead};
    const std::vector<std::string> fromStx = {"VIDID> ReadDBAddr() wrong reply #1", "VIDID> ...Waited for DLE ACK but got 2 7e (r=5)", kRetries, kFailedRead};
    const std::vector<std::string> damaged = {"VIDID> Receive() line error (framing)", "VIDID> ReadDBAddr() Receive() error #1 (r=5)", kRetries, kFailedRead};
    for (const Case &c : {Case{"Silence", firstReply, {}},
                          Case{"FewerBytes", firstReply, {0x7E}},
                          Case{"OtherBytes", garbled, {0xF0, 0x7E}},
                          Case{"OtherBytesFromAnStx", fromStx, {0x02, 0x7E}},
                          Case{"LineError", damaged, {}}}) {
        const vidid::cli::Diagnosis diagnosis =
            Diagnose(Evidence{2, c.messages, std::span<const std::uint8_t>(c.received)});
        EXPECT_NE(diagnosis.advice.find("--baud, --parity and --stop-bits"), std::string::npos)
            << c.name << ": " << diagnosis.advice;
    }
}

// A DLE in the frame arrives doubled; a "no such DB" answer for DB 16 is still one.
TEST(Cause, ADoubledDleInTheFrameIsCollapsedBeforeItIsJudged) {
    const std::vector<std::string> messages = FiveTimes("VIDID> ReadDBAddr() wrong reply(0) #5 (r=%d)");
    const Bytes doubled =
        DbQueryReplies({0x00, 0x10, 0x10, 0x10, 0x10, 0x70, 0x70, 0x00, 0x10, 0x10, 0, 0, 0, 0, 0, 0, 0x10, 0x03});
    Evidence evidence{2, messages, std::span<const std::uint8_t>(doubled)};
    EXPECT_EQ(CauseName(Diagnose(evidence).cause), CauseName(Cause::kNoSuchDb));
    // A lone DLE inside the field is no frame a controller sends.
    const Bytes lone = DbQueryReplies({0x00, 0x10, 0x02, 0x70, 0x70, 0x00, 5, 0, 0, 0, 0, 0, 0, 0x10, 0x03});
    evidence.received = std::span<const std::uint8_t>(lone);
    EXPECT_EQ(CauseName(Diagnose(evidence).cause), CauseName(Cause::kWrongReply));
}

// What the messages tell besides the cause, whatever the result: for the
// gateway's metrics and its watchdog's bound.
TEST(Cause, TheMessagesTellTheRetriesTheLineErrorsAndTheGap) {
    const std::vector<std::string> recovered = {"VIDID> Receive() line error (parity)",
                                                "VIDID> ReadDBAddr() Receive() error #1 (r=1)",
                                                "VIDID> Receive() line error (framing)",
                                                "VIDID> ReadDBAddr() Receive() error #1 (r=2)",
                                                "VIDID> DoRead(), # of retries : 2"};
    const vidid::cli::Diagnosis done = Diagnose(Evidence{0, recovered, std::nullopt});
    EXPECT_EQ(CauseName(done.cause), CauseName(Cause::kDone));
    EXPECT_EQ(done.retries, 2U);
    EXPECT_EQ(done.lineErrors, 2U);
    const std::vector<std::string> failed = {"VIDID> ReadDBAddr() Receive() error #1 (r=5)", kRetries, kFailedRead};
    EXPECT_EQ(Diagnose(Evidence{2, failed, std::nullopt}).lineErrors, 0U);
    EXPECT_EQ(Diagnose(Evidence{2, failed, std::nullopt}).retries, 4U);

    using vidid::cli::InterFrameGapOf;
    const std::vector<std::string> none = {"VIDID> ColdStart() port ./line opened, file handle 3"};
    const std::vector<std::string> set = {"VIDID> ReadInitFile() Inter Frame Gap = 5"};
    const std::vector<std::string> clamped = {"VIDID> ReadInitFile() Inter Frame Gap 4000 too large, using 1000"};
    EXPECT_EQ(InterFrameGapOf(none), std::nullopt);
    EXPECT_EQ(InterFrameGapOf(set), 5U);
    EXPECT_EQ(InterFrameGapOf(clamped), 1000U);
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
        FailureCase{"FrameOfAnotherDb",
                    {Every(Kind::DbQuery, 5, FaultAction::Wrong,
                           {0x00, 0x02, 0x00, 0x70, 0x70, 0x41, 0x09, 0, 0, 0, 0, 0, 0, 0x10, 0x03})},
                    "005000",
                    "wrong reply(0) #5 (r=5)",
                    "the answer was not the one the step expects"},
        // Silence and one byte log the same message; the bytes tell them apart.
        FailureCase{"Silent",
                    {Every(Kind::Any, 1, FaultAction::Silent)},
                    "005000",
                    "ReadDBAddr() Receive() error #1 (r=5)",
                    "nothing answered: check the cable and the converter"},
        FailureCase{"OneByteThenSilence",
                    {Every(Kind::Any, 1, FaultAction::Truncate, {}, 1)},
                    "005000",
                    "ReadDBAddr() Receive() error #1 (r=5)",
                    "the first reply came short or garbled: check --baud, --parity and --stop-bits"},
        FailureCase{"OneWrongByte",
                    {Every(Kind::Any, 1, FaultAction::Wrong, {0xFF})},
                    "005000",
                    "ReadDBAddr() Receive() error #1 (r=5)",
                    "the first reply came short or garbled: check --baud, --parity and --stop-bits"},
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
