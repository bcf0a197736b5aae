// SPDX-License-Identifier: MIT
// Output a script or a spreadsheet can take: several gates in one read,
// CSV and JSON records, time stamps, watch --changes, -q, and how watch and
// scan end on a signal. Against the simulator on a pty.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/fixture.h"

namespace {

using vidid::cli_test::Args;
using vidid::cli_test::Has;
using vidid::cli_test::kVidid;
using vidid::cli_test::Lines;
using vidid::cli_test::Outcome;
using vidid::cli_test::Show;
using vidid::cli_test::SimulatedController;
using Texts = std::vector<std::string>;

struct OutputCase {
    const char *name;
    Args arguments;  // after "vidid"; ./line is the simulator
    int status;
    Texts out;  // every line of stdout
    const char *err;  // part of stderr ("" for none at all)
};
void PrintTo(const OutputCase &c, std::ostream *out) {
    *out << c.name;
}

class Output : public SimulatedController, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(Output, IsExactlyThis) {
    const Outcome outcome = Vidid(GetParam().arguments);
    EXPECT_EQ(outcome.status, GetParam().status) << Show(outcome);
    EXPECT_EQ(Lines(outcome.out), GetParam().out) << Show(outcome);
    if (*GetParam().err == '\0') {
        EXPECT_EQ(outcome.err, "") << Show(outcome);
    } else {
        EXPECT_TRUE(Has(outcome.err, GetParam().err)) << Show(outcome);
    }
}

const std::string kNoDb6 = "VIDID> ReadDBAddr() wrong reply(0) #5 (r=5)";

INSTANTIATE_TEST_SUITE_P(
    Cases, Output,
    ::testing::Values(
        OutputCase{"SeveralGatesInTheirOrder",
                   {"read", "-p", "./line", "016000:3", "00500104", "005000"},
                   0,
                   {"DB  16  word   0    100  0x0064", "DB  16  word   1    200  0x00C8",
                    "DB  16  word   2    300  0x012C", "DB   5  word   1  bit  4  1",
                    "DB   5  word   0   4660  0x1234"},
                   ""},
        OutputCase{"CountForEveryGateWithoutItsOwn",
                   {"read", "-p", "./line", "016001", "005000:1", "-c", "2", "-f", "dec"},
                   0,
                   {"DB  16  word   1  200", "DB  16  word   2  300", "DB   5  word   0  4660"},
                   ""},
        OutputCase{"AFailedGateDoesNotStopTheOthers",
                   {"read", "-p", "./line", "005000", "006000", "016002"},
                   2,
                   {"DB   5  word   0   4660  0x1234", "DB  16  word   2    300  0x012C"},
                   "vidid read: reading DB 6 word 0 failed (VIDID> ReadDBAddr() wrong reply(0) "
                   "#5 (r=5)): the controller has no such DB"},
        OutputCase{"Csv",
                   {"read", "-p", "./line", "005000", "00500104", "016000:2", "--format", "csv"},
                   0,
                   {"db,word,bit,value,error", "5,0,,4660,", "5,1,4,1,", "16,0,,100,",
                    "16,1,,200,"},
                   ""},
        OutputCase{"JsonWithAFailure",
                   {"read", "-p", "./line", "005000", "006000:2", "--format", "json"},
                   2,
                   {R"({"db":5,"word":0,"bit":null,"value":4660,"error":null})",
                    R"({"db":6,"word":0,"bit":null,"value":null,"error":")" + kNoDb6 + R"("})",
                    R"({"db":6,"word":1,"bit":null,"value":null,"error":")" + kNoDb6 + R"("})"},
                   "reading DB 6 words 0 to 1 failed"},
        OutputCase{"WriteAsARecord",
                   {"write", "-p", "./line", "00500215", "1", "-f", "json"},
                   0,
                   {R"({"db":5,"word":2,"bit":15,"value":1,"error":null})"},
                   ""},
        OutputCase{"ParseJson",
                   {"parse", "01203405", "-f", "json"},
                   0,
                   {R"({"address":"01203405","db":12,"word":34,"bit":5,"count":null})"},
                   ""},
        OutputCase{"ParseBlockCsv",
                   {"parse", "012034", "--count", "10", "-f", "csv"},
                   0,
                   {"address,db,word,bit,count", "012034,12,34,,10"},
                   ""},
        OutputCase{"ScanJsonSummaryOnStderr",
                   {"scan", "-p", "./line", "--from", "4", "--to", "6", "-t", "1s", "-f", "json"},
                   0,
                   {R"({"db":5,"word":0,"bit":null,"value":4660,"error":null})"},
                   "scanned DB 4 to 6: 1 found, 2 failed, in "},
        OutputCase{"WatchJsonOneObjectALine",
                   {"watch", "-p", "./line", "005000", "016001:2", "--rounds", "2", "-i", "0",
                    "-f", "json"},
                   0,
                   {R"({"round":1,"db":5,"word":0,"bit":null,"value":4660,"error":null})",
                    R"({"round":1,"db":16,"word":1,"bit":null,"value":200,"error":null})",
                    R"({"round":1,"db":16,"word":2,"bit":null,"value":300,"error":null})",
                    R"({"round":2,"db":5,"word":0,"bit":null,"value":4660,"error":null})",
                    R"({"round":2,"db":16,"word":1,"bit":null,"value":200,"error":null})",
                    R"({"round":2,"db":16,"word":2,"bit":null,"value":300,"error":null})"},
                   "watched 2 rounds: 0 failed, 0 retries, median round trip "}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimulatedController, InfoAsARecordHoldsWhatTheTextShows) {
    const Outcome json = Vidid({"info", "--format", "json"});
    ASSERT_EQ(json.status, 0) << Show(json);
    ASSERT_EQ(Lines(json.out).size(), 1U) << "not one object on one line: " << Show(json);
    for (const char *field :
         {R"({"short_name":"Siemens S5 1xx-U ","models":"95U, 100U and 115U through programming port","banner":"\n╔══)",
          R"(║  VIDID: Siemens S5 100-U Family PLC, through programming port (32-bit) ║\n╚══)",
          R"("context_size":596,"timeout_ms":40,"baud":9600,"data_bits":8,"parity":"even","stop_bits":2,"version":")"}) {
        EXPECT_TRUE(Has(json.out, field)) << field << "\n" << Show(json);
    }
    const Outcome csv = Vidid({"info", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << Show(csv);
    EXPECT_EQ(Lines(csv.out)[0],
              "short_name,models,banner,context_size,timeout_ms,baud,data_bits,parity,stop_bits,"
              "version");
    // The banner's lines stay inside one quoted cell.
    EXPECT_EQ(Lines(csv.out)[1], "Siemens S5 1xx-U ,\"95U, 100U and 115U through programming port\",\"");
}

struct ZoneCase {
    const char *tz;      // as POSIX writes a zone: the offset west of UTC
    const char *offset;  // as a pattern
};

TEST_F(SimulatedController, TimestampsAreLocalTimeWithItsOffset) {
    for (const ZoneCase &zone : {ZoneCase{"UTC0", R"(\+00:00)"}, ZoneCase{"IST-5:30", R"(\+05:30)"},
                                 ZoneCase{"BRT3", "-03:00"}}) {
        const std::string tz = std::string("TZ=") + zone.tz;
        const Outcome text =
            Vidid({"read", "-p", "./line", "005000", "00500104", "--timestamps"}, {tz});
        ASSERT_EQ(text.status, 0) << Show(text);
        const std::regex row(std::string(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})") +
                             zone.offset + "  DB   5  word   [01]  .*");
        for (const std::string &line : Lines(text.out)) {
            EXPECT_TRUE(std::regex_match(line, row)) << zone.tz << ": " << line;
        }
        const Outcome csv =
            Vidid({"read", "-p", "./line", "005000", "--timestamps", "-f", "csv"}, {tz});
        ASSERT_EQ(Lines(csv.out).size(), 2U) << Show(csv);
        EXPECT_EQ(Lines(csv.out)[0], "time,db,word,bit,value,error");
        EXPECT_TRUE(std::regex_match(Lines(csv.out)[1],
                                     std::regex(std::string(R"(\d{4}-[^,]*)") + zone.offset +
                                                ",5,0,,4660,")))
            << Show(csv);
    }
    // The local time is the UTC time moved by the offset.
    const Outcome utc = Vidid({"read", "-p", "./line", "005000", "--timestamps"}, {"TZ=UTC0"});
    const Outcome east = Vidid({"read", "-p", "./line", "005000", "--timestamps"}, {"TZ=XXX-14"});
    const int utcHour = std::stoi(utc.out.substr(11, 2));
    const int eastHour = std::stoi(east.out.substr(11, 2));
    EXPECT_TRUE((utcHour + 14) % 24 == eastHour || (utcHour + 15) % 24 == eastHour)
        << utc.out << east.out;
}

struct QuietCase {
    const char *name;
    Args arguments;
    int status;
};

TEST_F(SimulatedController, QuietTellsByTheExitStatusAlone) {
    for (const QuietCase &c : {
             QuietCase{"Read", {"read", "-q", "-p", "./line", "005000"}, 0},
             QuietCase{"NoSuchDb", {"read", "-q", "-p", "./line", "006000"}, 2},
             QuietCase{"NoPort", {"read", "--quiet", "-p", "./nothing", "005000"}, 1},
             QuietCase{"Refused", {"parse", "-q", "01203416"}, 1},
             QuietCase{"Watch", {"watch", "-q", "-p", "./line", "005000", "--rounds", "1"}, 0},
             QuietCase{"Scan", {"scan", "-q", "-p", "./line", "--from", "5", "--to", "5"}, 0},
             QuietCase{"Info", {"info", "-q"}, 0},
         }) {
        const Outcome outcome = Vidid(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << Show(outcome);
        EXPECT_EQ(outcome.out + outcome.err, "") << c.name << ": " << Show(outcome);
    }
    // A mistake on the command line is still said: the caller must fix it.
    const Outcome usage = Vidid({"read", "-q", "-p", "./line", "005000", "--count", "0"});
    EXPECT_EQ(usage.status, 64) << Show(usage);
    EXPECT_TRUE(Has(usage.err, "--count: '0'")) << Show(usage);
    const Outcome both = Vidid({"read", "-q", "-p", "./line", "005000", "--line-trace"});
    EXPECT_EQ(both.status, 64) << Show(both);
    EXPECT_TRUE(Has(both.err, "excludes --line-trace")) << Show(both);
}

// The simulator's count of the memory reads it served, and a wait for it.
class WatchedController : public SimulatedController {
protected:
    std::uint32_t ReadsDone() const {
        return server->WithController([](vidid::sim::Controller &c) { return c.counters().reads; });
    }
    bool ReadsReach(std::uint32_t reads) const {
        const auto deadline = std::chrono::steady_clock::now() + vidid::cli_test::kPatience;
        while (ReadsDone() < reads) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(WatchedController, WatchChangesPrintsOnlyTheRoundsWhereAValueChanged) {
    auto watch = Started({"watch", "-p", "./line", "005000", "00500104", "-i", "10ms",
                          "--changes", "-f", "csv"});
    ASSERT_TRUE(watch->WaitForOutput(",4660,\n")) << watch->Out();
    // Rounds without a change go by unprinted; then one word changes.
    ASSERT_TRUE(ReadsReach(ReadsDone() + 6)) << "the watch stopped reading";
    SetWord(0x0200, 0x4321);
    ASSERT_TRUE(watch->WaitForOutput(",17185,\n")) << watch->Out();
    ASSERT_TRUE(ReadsReach(ReadsDone() + 4)) << "the watch stopped reading";
    watch->Signal(SIGINT);
    const Outcome outcome = watch->Finish(std::chrono::seconds(20));
    EXPECT_EQ(outcome.status, 130) << Show(outcome);
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 5U) << "rounds without a change were printed: " << Show(outcome);
    EXPECT_EQ(lines[0], "round,db,word,bit,value,error");
    EXPECT_EQ(lines[1], "1,5,0,,4660,");
    EXPECT_EQ(lines[2], "1,5,1,4,1,");
    unsigned changed = 0;
    ASSERT_EQ(std::sscanf(lines[3].c_str(), "%u,5,0,,17185,", &changed), 1) << lines[3];
    EXPECT_GT(changed, 2U) << "the rounds between were not read";
    EXPECT_EQ(lines[4], std::to_string(changed) + ",5,1,4,1,");
    unsigned rounds = 0;
    ASSERT_EQ(std::sscanf(outcome.err.c_str(), "stopped after %u rounds", &rounds), 1) << Show(outcome);
    EXPECT_GT(rounds, changed) << "no round after the change was read: " << Show(outcome);
}

// A round whose read fails after one that succeeded: in every format the
// gate is printed with its failure in place of a value, never with the value
// (or the time) of the earlier round.
TEST_F(WatchedController, WatchChangesNeverPrintsAValueForAFailedGate) {
    struct Case {
        const char *format;
        const char *value;   // in the first round's line of the word
        std::string failed;  // the failed round's line of the word, after its time
    };
    const std::string reason = "VIDID> ReadDBAddr() Receive() error #1 (r=5)";
    for (const Case &c : {Case{"text", "  4660  0x1234", "  DB   5  word   0  failed: " + reason},
                          Case{"csv", ",4660,", ",2,5,0,,," + reason},
                          Case{"json", "\"value\":4660",
                               R"(,"round":2,"db":5,"word":0,"bit":null,"value":null,"error":")" +
                                   reason + "\"}"}}) {
        SCOPED_TRACE(c.format);
        // Half a second between the rounds' starts: time enough to set the fault.
        auto watch = Started({"watch", "-p", "./line", "005000", "-i", "500ms", "--changes",
                              "--rounds", "2", "-f", c.format, "--timestamps"});
        ASSERT_TRUE(watch->WaitForOutput(c.value)) << watch->Out();
        // Silent for the five attempts of the second round's read.
        std::string error;
        ASSERT_TRUE(server->WithController([&](vidid::sim::Controller &controller) {
            return controller.faults().Add(
                {vidid::sim::Kind::Any, 1, vidid::sim::FaultAction::Silent, 0, {}, 5}, &error);
        })) << error;
        const Outcome outcome = watch->Finish();
        EXPECT_EQ(outcome.status, 2) << Show(outcome);
        EXPECT_TRUE(Has(outcome.out, c.failed + "\n")) << Show(outcome);
        const std::size_t first = outcome.out.find(c.value);
        EXPECT_EQ(outcome.out.find(c.value, first + 1), std::string::npos)
            << "a value printed twice: " << Show(outcome);
    }
}

TEST_F(SimulatedController, WatchChangesInTextPrintsTheFirstRoundOfAnUnchangedRun) {
    // Text with --changes is a log: the rows and the status of each printed round, appended.
    const Outcome outcome =
        Vidid({"watch", "-p", "./line", "005000", "-i", "0", "--rounds", "5", "--changes"});
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 3U) << Show(outcome);
    EXPECT_EQ(lines[0], "DB   5  word   0   4660  0x1234");
    EXPECT_EQ(lines[1].rfind("rounds 1  failures 0", 0), 0U) << lines[1];
    EXPECT_EQ(lines[2].rfind("watched 5 rounds: 0 failed", 0), 0U) << lines[2];
}

TEST_F(SimulatedController, WatchRedrawsOnATerminalButAppendsWithChanges) {
    const Outcome live = vidid::cli_test::RunOnTerminal(
        {"watch", "-p", "./line", "005000", "-i", "0", "--rounds", "3"}, directory.path(), 80);
    ASSERT_EQ(live.status, 0) << Show(live);
    // Up two lines (the row and the status) before each round but the first.
    std::size_t ups = 0;
    for (std::size_t at = live.out.find("\x1b[2A"); at != std::string::npos;
         at = live.out.find("\x1b[2A", at + 1)) {
        ++ups;
    }
    EXPECT_EQ(ups, 2U) << Show(live);

    const Outcome changes = vidid::cli_test::RunOnTerminal(
        {"watch", "-p", "./line", "005000", "-i", "0", "--rounds", "3", "--changes"},
        directory.path(), 80);
    ASSERT_EQ(changes.status, 0) << Show(changes);
    EXPECT_EQ(changes.out.find('\x1b'), std::string::npos) << "redrawn in place: " << Show(changes);
    EXPECT_EQ(Lines(changes.out).size(), 3U) << Show(changes);
}

TEST_F(SimulatedController, SigtermEndsWatchWithOneHundredFortyThree) {
    auto watch = Started({"watch", "-p", "./line", "005000", "-i", "1min", "-f", "json"});
    ASSERT_TRUE(watch->WaitForOutput("\n")) << watch->Out();
    watch->Signal(SIGTERM);
    const Outcome outcome = watch->Finish(std::chrono::seconds(20));
    EXPECT_EQ(outcome.status, 143) << Show(outcome);
    EXPECT_EQ(outcome.err.rfind("stopped after 1 round: 0 failed", 0), 0U) << Show(outcome);
}

}  // namespace
