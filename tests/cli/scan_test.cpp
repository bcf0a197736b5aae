// SPDX-License-Identifier: MIT
// vidid scan against the controller simulator on a pty: which DBs it lists,
// what it prints to a pipe and to a terminal, how it stops and how it fails.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/fixture.h"
#include "e2e/pty.h"

namespace {

using vidid::cli_test::Args;
using vidid::cli_test::kVidid;
using vidid::cli_test::Lines;
using vidid::cli_test::Outcome;
using vidid::cli_test::Show;
using vidid::host::WorkingFolder;

const std::string kTimeout = "100";  // against the simulator; see ControllerWithFiveDbs

std::size_t Count(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}


// DBs 3, 5, 16, 200 and 255. DB 16 and its word carry DLE bytes; DB 255's
// first word is 0, which is a value like any other.
vidid::sim::Controller FiveDbs() {
    vidid::sim::Controller controller;
    struct Db {
        std::uint8_t number;
        std::uint16_t start;
        std::uint16_t word0;
    };
    for (const Db &db : {Db{3, 0x0100, 7}, Db{5, 0x0200, 0x1234}, Db{16, 0x1010, 0x1010},
                         Db{200, 0x3000, 0xFFFF}, Db{255, 0xFFF0, 0}}) {
        controller.DefineDb(db.number, db.start);
        controller.SetWord(db.start, db.word0);
    }
    return controller;
}

const std::string kRow3 = "DB   3  word   0      7  0x0007";
const std::string kRow5 = "DB   5  word   0   4660  0x1234";
const std::string kRow16 = "DB  16  word   0   4112  0x1010";
const std::string kRow200 = "DB 200  word   0  65535  0xFFFF";
const std::string kRow255 = "DB 255  word   0      0  0x0000";

// The simulator served on a pty, reached as ./line from the working directory.
class ControllerWithFiveDbs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(directory.path().empty()) << "no temporary directory";
        server = std::make_unique<vidid::sim::PtyServer>(FiveDbs());
        std::string error;
        ASSERT_TRUE(server->Start(error)) << error;
        EXPECT_TRUE(directory.Link("line", server->SlavePath()));
    }
    void TearDown() override {
        if (server) server->Stop();
    }

    // The simulator refuses a DB it lacks at once, so no time-out is waited
    // out: a generous one keeps a busy machine from turning a refusal into silence.
    Outcome Scan(const Args &options) const {
        Args arguments = {kVidid, "scan", "--port", "./line", "--timeout", kTimeout};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return vidid::cli_test::Run(arguments, directory.path());
    }
    vidid::sim::Counters Counters() const {
        return server->WithController([](vidid::sim::Controller &c) { return c.counters(); });
    }

    WorkingFolder directory{"vidid-test"};
    std::unique_ptr<vidid::sim::PtyServer> server;
};

TEST_F(ControllerWithFiveDbs, ListsExactlyTheDbsThatAnswerOnOneChannel) {
    const Outcome outcome = Scan({"--to", "16", "--log-level", "trace"});
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 4U) << Show(outcome);
    EXPECT_EQ(lines[0], kRow3);
    EXPECT_EQ(lines[1], kRow5);
    EXPECT_EQ(lines[2], kRow16);
    EXPECT_EQ(lines[3].rfind("scanned DB 0 to 16: 3 found, 14 failed, in ", 0), 0U) << lines[3];
    EXPECT_EQ(outcome.out.find_first_of("\r\x1b"), std::string::npos)
        << "terminal controls in plain output: " << Show(outcome);

    // One channel for the whole scan, closed after the last read.
    EXPECT_EQ(Count(outcome.err, "VIDID> ColdStart() port ./line opened"), 1U) << Show(outcome);
    EXPECT_EQ(Count(outcome.err, "VIDID> CloseCom() exited 0"), 1U) << Show(outcome);
    EXPECT_GT(outcome.err.find("VIDID> CloseCom() exited 0"), outcome.err.rfind("ReadDBAddr()"))
        << "the port was closed before the last read: " << Show(outcome);
    // Every DB tried once: a read for each that answers, five refused queries for each other.
    const vidid::sim::Counters counters = Counters();
    EXPECT_EQ(counters.reads, 3U);
    EXPECT_EQ(counters.unknownDbs, 14U * 5U);
}

struct RangeCase {
    const char *name;
    Args options;
    std::vector<std::string> rows;
    const char *summary;  // the last line, up to the time taken
    std::uint32_t failed;
};
void PrintTo(const RangeCase &c, std::ostream *out) {
    *out << c.name;
}

class ScanRange : public ControllerWithFiveDbs, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ScanRange, TriesTheDbsOfTheRangeAlone) {
    const Outcome outcome = Scan(GetParam().options);
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_FALSE(lines.empty()) << Show(outcome);
    EXPECT_EQ(lines.back().rfind(GetParam().summary, 0), 0U) << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, GetParam().rows) << Show(outcome);
    const vidid::sim::Counters counters = Counters();
    EXPECT_EQ(counters.reads, GetParam().rows.size()) << "a DB outside the range was read";
    EXPECT_EQ(counters.unknownDbs, 5U * GetParam().failed) << "a DB outside the range was tried";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanRange,
    ::testing::Values(
        RangeCase{"FromAndTo",
                  {"--from", "199", "--to", "201"},
                  {kRow200},
                  "scanned DB 199 to 201: 1 found, 2 failed, in ",
                  2},
        RangeCase{"ToDefaultsToTheLastDb",
                  {"--from", "254"},
                  {kRow255},
                  "scanned DB 254 to 255: 1 found, 1 failed, in ",
                  1},
        RangeCase{"OneDb",
                  {"--from", "0x10", "--to", "16"},
                  {kRow16},
                  "scanned DB 16 to 16: 1 found, 0 failed, in ",
                  0},
        // The controller answered that it lacks the DB: the scan ran, nothing is wrong.
        RangeCase{"NoDbThere",
                  {"--from", "6", "--to", "6"},
                  {},
                  "scanned DB 6 to 6: 0 found, 1 failed, in ",
                  1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ControllerWithFiveDbs, CtrlCStopsAfterTheDbBeingTriedWithTheSummarySoFar) {
    vidid::cli_test::Process scan(
        {kVidid, "scan", "--port", "./line", "--timeout", kTimeout, "--log-level", "trace"},
        directory.path());
    ASSERT_TRUE(scan.WaitForOutput(kRow3 + "\n")) << scan.Out();
    scan.Signal(SIGINT);
    const Outcome outcome = scan.Finish(std::chrono::seconds(20));
    ASSERT_EQ(outcome.status, 130) << "not the status of a program Ctrl-C ended: " << Show(outcome);

    std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_FALSE(lines.empty()) << Show(outcome);
    unsigned last = 0;
    unsigned found = 0;
    unsigned failed = 0;
    ASSERT_EQ(std::sscanf(lines.back().c_str(),
                          "stopped after DB %u (scan of DB 0 to 255): %u found, %u failed", &last,
                          &found, &failed),
              3)
        << "not the summary of a stopped scan: " << lines.back();
    EXPECT_LT(last, 255U) << "the scan ran to its end";
    EXPECT_EQ(found + failed, last + 1) << lines.back();
    lines.pop_back();
    ASSERT_EQ(lines.size(), found) << Show(outcome);
    EXPECT_EQ(lines.front(), kRow3);
    EXPECT_NE(outcome.err.find("VIDID> CloseCom() exited 0"), std::string::npos)
        << "the port was not closed: " << Show(outcome);

    // Left as it was found: the next program opens the port and reads.
    const Outcome after =
        vidid::cli_test::Run({kVidid, "read", "--port", "./line", "005000"}, directory.path());
    EXPECT_EQ(after.status, 0) << Show(after);
    EXPECT_EQ(after.out, kRow5 + "\n") << Show(after);
}

TEST_F(ControllerWithFiveDbs, DrawsAProgressBarInPlaceOnATerminal) {
    constexpr unsigned short kColumns = 60;
    const Outcome outcome = vidid::cli_test::RunOnTerminal(
        {"scan", "--port", "./line", "--timeout", kTimeout, "--from", "2", "--to", "5"},
        directory.path(), kColumns);
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    // Each redraw starts at the line's beginning and clears it.
    const std::string redraw = "\r\x1b[2K";
    std::vector<std::string> pieces;
    for (std::size_t at = outcome.out.find(redraw); at != std::string::npos;) {
        const std::size_t begin = at + redraw.size();
        at = outcome.out.find(redraw, begin);
        pieces.push_back(outcome.out.substr(begin, at == std::string::npos ? at : at - begin));
    }
    ASSERT_GE(pieces.size(), 6U) << "no progress drawn in place: " << Show(outcome);
    for (const std::string &piece : pieces) {
        const std::string line = piece.substr(0, piece.find('\r'));
        EXPECT_LT(line.size(), kColumns) << "wider than the terminal, so it wraps: " << line;
    }
    EXPECT_EQ(pieces.front().rfind("DB   2  [", 0), 0U) << pieces.front();
    EXPECT_NE(pieces.front().find("0 found  estimating time left"), std::string::npos)
        << pieces.front();
    // The rows stay above the bar; the bar after them counts them, with a time left.
    const auto row3 = std::find(pieces.begin(), pieces.end(), kRow3 + "\r\n");
    ASSERT_NE(row3, pieces.end()) << Show(outcome);
    ASSERT_NE(row3 + 1, pieces.end());
    EXPECT_EQ(row3[1].rfind("DB   4  [", 0), 0U) << row3[1];
    EXPECT_NE(row3[1].find("  1 found  about "), std::string::npos) << row3[1];
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), kRow5 + "\r\n"), pieces.end())
        << Show(outcome);
    // The bar is gone at the end; the summary stays.
    EXPECT_EQ(pieces.back().rfind("scanned DB 2 to 5: 2 found, 2 failed, in ", 0), 0U)
        << pieces.back();
    EXPECT_EQ(pieces.back().find('['), std::string::npos) << pieces.back();
}

// A line that garbles byte 0 of every DB address frame hides which DBs the
// controller has: nothing was answered, so nothing may be reported as missing.
TEST_F(ControllerWithFiveDbs, ALineThatGarblesTheDbFrameIsNoControllerWithoutDbs) {
    std::string error;
    ASSERT_TRUE(server->WithController([&](vidid::sim::Controller &c) {
        return c.faults().Add({vidid::sim::Kind::DbQuery, 5, vidid::sim::FaultAction::Wrong, 0, {}, 0},
                              &error);
    })) << error;
    const Outcome outcome = Scan({"--from", "4", "--to", "6"});
    EXPECT_EQ(outcome.status, 2) << Show(outcome);
    EXPECT_EQ(outcome.out.rfind("scanned DB 4 to 6: 0 found, 3 failed (3 without an answer), in ", 0),
              0U)
        << Show(outcome);
    EXPECT_NE(outcome.err.find("no DB answered (VIDID> ReadDBAddr() wrong reply("), std::string::npos)
        << Show(outcome);
}

TEST(ScanLine, ASilentLineFailsWithTwoAndItsReason) {
    vidid::e2e::Pty pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    WorkingFolder directory{"vidid-test"};
    EXPECT_TRUE(directory.Link("silent", pty.SlavePath()));
    const Outcome outcome = vidid::cli_test::Run(
        {kVidid, "scan", "--port", "./silent", "--timeout", "1", "--to", "1"}, directory.path());
    EXPECT_EQ(outcome.status, 2) << Show(outcome);
    EXPECT_EQ(outcome.out.rfind("scanned DB 0 to 1: 0 found, 2 failed (2 without an answer), in ",
                                0),
              0U)
        << Show(outcome);
    ASSERT_EQ(Lines(outcome.err).size(), 1U) << Show(outcome);
    EXPECT_NE(outcome.err.find("no DB answered (VIDID> ReadDBAddr() Receive() error #1 (r=5))"),
              std::string::npos)
        << Show(outcome);
    EXPECT_NE(outcome.err.find("): nothing answered: check the cable"), std::string::npos)
        << Show(outcome);
}

TEST(ScanLine, APortThatCannotBeOpenedIsRefusedWithOne) {
    WorkingFolder directory{"vidid-test"};
    const Outcome outcome =
        vidid::cli_test::Run({kVidid, "scan", "--port", "./nothing"}, directory.path());
    EXPECT_EQ(outcome.status, 1) << Show(outcome);
    EXPECT_EQ(outcome.out, "") << Show(outcome);
    EXPECT_EQ(outcome.err.rfind("vidid scan: cannot open port './nothing': there is no device "
                                "./nothing; check the name",
                                0),
              0U)
        << Show(outcome);
}

struct UsageCase {
    const char *name;
    Args options;
    const char *err;  // part of the one line on stderr
};
void PrintTo(const UsageCase &c, std::ostream *out) {
    *out << c.name;
}

class ScanUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ScanUsage, ExitsWithSixtyFourAndOneLine) {
    Args arguments = {kVidid, "scan"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const Outcome outcome = vidid::cli_test::Run(arguments);
    EXPECT_EQ(outcome.status, 64) << Show(outcome);
    EXPECT_EQ(outcome.out, "") << Show(outcome);
    ASSERT_EQ(Lines(outcome.err).size(), 1U) << Show(outcome);
    EXPECT_NE(outcome.err.find(GetParam().err), std::string::npos) << Show(outcome);
    EXPECT_NE(outcome.err.find("(try 'vidid scan --help')"), std::string::npos) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanUsage,
    ::testing::Values(
        UsageCase{"FromAboveTo",
                  {"--port", "./line", "--from", "10", "--to", "9"},
                  "--from 10 is above --to 9"},
        UsageCase{"FromAboveTheDefaultTo", {"--port", "./line", "--from", "256"},
                  "--from: '256' is not a number from 0 to 255"},
        UsageCase{"ToBeyondTheLastDb",
                  {"--port", "./line", "--to", "300"},
                  "--to: '300' is not a number from 0 to 255"},
        UsageCase{"NegativeFrom", {"--port", "./line", "--from", "-1"}, "--from: '-1'"},
        UsageCase{"Address", {"--port", "./line", "005000"}, "unexpected '005000'"},
        UsageCase{"NoPort", {"--to", "3"}, "--port is required"},
        UsageCase{"Timeout", {"--port", "./line", "--timeout", "0"}, "--timeout: '0'"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ScanHelp, TellsWhatAFullScanCostsAndWhatShortensIt) {
    const Outcome help = vidid::cli_test::Run({kVidid, "scan", "--help"});
    EXPECT_EQ(help.status, 0) << Show(help);
    EXPECT_EQ(help.out.rfind("Usage: vidid scan --port P [--from N] [--to M]", 0), 0U)
        << Show(help);
    const std::string cost = help.out.substr(0, help.out.find("Options:"));
    EXPECT_NE(cost.find("for DB 0 to 255"), std::string::npos) << Show(help);
    EXPECT_NE(cost.find("--timeout"), std::string::npos) << Show(help);
    EXPECT_NE(cost.find("speeds the scan is a narrower range"), std::string::npos) << Show(help);
    EXPECT_NE(cost.find("whatever the time-out"), std::string::npos)
        << "a missing DB costs the same at any --timeout: " << Show(help);

    const Outcome general = vidid::cli_test::Run({kVidid, "--help"});
    EXPECT_NE(general.out.find("\n  scan     "), std::string::npos) << Show(general);
}

}  // namespace
