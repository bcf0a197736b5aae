// SPDX-License-Identifier: MIT
// The vidid program as an integrator runs it: a subprocess against the
// controller simulator on a pty, with its output, exit status and the
// simulator's memory checked.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
using vidid::cli_test::SimulatedController;
using vidid::host::WorkingFolder;

// ---- info and parse: no port involved

TEST(Info, DescribesTheDriverAndDrawsTheBannerInTheTerminalsCharacters) {
    const Outcome utf8 = vidid::cli_test::Run({kVidid, "info"}, "", {"LC_ALL=C.UTF-8"});
    ASSERT_EQ(utf8.status, 0) << Show(utf8);
    for (const char *expected :
         {"short name    Siemens S5 1xx-U \n",
          "models        95U, 100U and 115U through programming port\n",
          "context size  596 bytes\n", "time-out      4 (40 ms)\n",
          "line          9600 baud, 8 data bits, even parity, 2 stop bits\n", "╔══",
          "══╗\n"
          "║  VIDID: Siemens S5 100-U Family PLC, through programming port (32-bit) ║\n"
          "╚══",
          "══╝\n"}) {
        EXPECT_NE(utf8.out.find(expected), std::string::npos) << "missing: " << expected << "\n"
                                                              << Show(utf8);
    }
    EXPECT_EQ(utf8.out.find('\b'), std::string::npos) << "the banner's backspace was printed";
    EXPECT_EQ(utf8.out.find('\xCD'), std::string::npos)
        << "a code page 437 byte reached the output";

    const Outcome ascii = vidid::cli_test::Run({kVidid, "info"}, "", {"LC_ALL=C"});
    ASSERT_EQ(ascii.status, 0) << Show(ascii);
    EXPECT_NE(ascii.out.find("\n+====="), std::string::npos) << Show(ascii);
    EXPECT_NE(ascii.out.find("|  VIDID: Siemens"), std::string::npos) << Show(ascii);
    for (const char c : ascii.out) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "non-ASCII output without a UTF-8 locale";
    }
}

struct ParseCase {
    const char *name;
    Args arguments;
    int status;
    const char *out;  // the whole stdout
    const char *err;  // part of stderr
};
void PrintTo(const ParseCase &c, std::ostream *out) {
    *out << c.name;
}

class ParseCommand : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommand, ShowsTheNumbersOrTheDriversRefusal) {
    Args arguments = GetParam().arguments;
    arguments.insert(arguments.begin(), {kVidid, "parse"});
    const Outcome outcome = vidid::cli_test::Run(arguments);
    ASSERT_EQ(outcome.status, GetParam().status) << Show(outcome);
    EXPECT_EQ(outcome.out, GetParam().out) << Show(outcome);
    EXPECT_NE(outcome.err.find(GetParam().err), std::string::npos) << Show(outcome);
    if (GetParam().status != 0) {
        EXPECT_EQ(Lines(outcome.err).size(), 1U) << Show(outcome);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommand,
    ::testing::Values(
        ParseCase{"Word", {"012034"}, 0, "DB 12, word 34, whole word\n", ""},
        ParseCase{"BitGetsADigitalGate", {"01203405"}, 0, "DB 12, word 34, bit 5\n", ""},
        ParseCase{"BitWithTypeSix", {"01203415", "--type", "6"}, 0, "DB 12, word 34, bit 15\n", ""},
        ParseCase{
            "Block", {"012034", "--block", "10"}, 0, "DB 12, word 34, block of 10 words\n", ""},
        ParseCase{
            "ShortText", {"01203"}, 1, "", "VIDID> Parse() Illegal character 5 in '01203    '"},
        ParseCase{"DbTooLarge", {"256000"}, 1, "", "VIDID> Parse() Illegal DB number"},
        ParseCase{"BitTooLarge", {"01203416"}, 1, "", "VIDID> Parse() Illegal bitnumber"},
        ParseCase{"WrongGateType",
                  {"012034", "--type", "3"},
                  1,
                  "",
                  "VIDID> SingleParse() Gate type should be analog 16-bit"},
        ParseCase{"BitAsBlock",
                  {"01203405", "--block", "4"},
                  1,
                  "",
                  "VIDID> BlockParse() digital gates not allowed as block"},
        ParseCase{"BlockTooLarge",
                  {"012034", "--block", "256"},
                  1,
                  "",
                  "VIDID> BlockParse() block size out of range (0-255)"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- reads and writes against the simulator

struct ReadCase {
    const char *name;
    Args arguments;
    const char *out;
};
void PrintTo(const ReadCase &c, std::ostream *out) {
    *out << c.name;
}

class ReadCommand : public SimulatedController, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadCommand, PrintsOneRowAWord) {
    Args arguments = {"read", "--port", "./line"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const Outcome outcome = Vidid(arguments);
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    EXPECT_EQ(outcome.out, GetParam().out) << Show(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCommand,
    ::testing::Values(
        ReadCase{"Word", {"005000"}, "DB   5  word   0   4660  0x1234\n"},
        ReadCase{"WordInHex", {"005003", "--format", "hex"}, "DB   5  word   3  0x1234\n"},
        ReadCase{"WordInBinary",
                 {"005001", "--format", "bin"},
                 "DB   5  word   1  0000 0000 1111 0000\n"},
        ReadCase{"SetBit", {"00500104"}, "DB   5  word   1  bit  4  1\n"},
        ReadCase{"ClearBit", {"00500103"}, "DB   5  word   1  bit  3  0\n"},
        ReadCase{"Block",
                 {"016000", "--count", "3", "--format", "dec"},
                 "DB  16  word   0  100\nDB  16  word   1  200\nDB  16  word   2  300\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimulatedController, WritesAWordThatTheControllerHoldsAndReadsBack) {
    const Outcome write = Vidid({"write", "--port", "./line", "005006", "0x1010"});
    ASSERT_EQ(write.status, 0) << Show(write);
    EXPECT_EQ(write.out, "wrote 4112 (0x1010) to DB 5 word 6\n");
    EXPECT_EQ(Word(0x020C), 0x1010) << "the controller does not hold the word written";

    const Outcome read = Vidid({"read", "--port", "./line", "005006", "--format", "hex"});
    ASSERT_EQ(read.status, 0) << Show(read);
    EXPECT_EQ(read.out, "DB   5  word   6  0x1010\n");
}

TEST_F(SimulatedController, SetsAndClearsABitKeepingTheOthers) {
    const Outcome set = Vidid({"write", "--port", "./line", "00500215", "1"});
    ASSERT_EQ(set.status, 0) << Show(set);
    EXPECT_EQ(set.out, "set DB 5 word 2 bit 15\n");
    EXPECT_EQ(Word(0x0204), 0x8001) << "bit 15 not set, or bit 0 lost";
    const Outcome readSet = Vidid({"read", "--port", "./line", "00500215"});
    EXPECT_EQ(readSet.out, "DB   5  word   2  bit 15  1\n") << Show(readSet);

    const Outcome clear = Vidid({"write", "--port", "./line", "00500215", "0"});
    ASSERT_EQ(clear.status, 0) << Show(clear);
    EXPECT_EQ(clear.out, "cleared DB 5 word 2 bit 15\n");
    EXPECT_EQ(Word(0x0204), 0x0001) << "bit 15 not cleared, or bit 0 lost";
    const Outcome readClear = Vidid({"read", "--port", "./line", "00500215"});
    EXPECT_EQ(readClear.out, "DB   5  word   2  bit 15  0\n") << Show(readClear);
}

TEST_F(SimulatedController, WatchAppendsEveryRoundWithItsStatusWhenNotATerminal) {
    const Outcome outcome = Vidid({"watch", "--port", "./line", "016000", "--count", "2",
                                   "--rounds", "3", "--interval", "20", "--timeout", "50"});
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 10U) << Show(outcome);
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << "terminal controls in plain output";
    for (std::size_t round = 0; round < 3; ++round) {
        EXPECT_EQ(lines[3 * round], "DB  16  word   0    100  0x0064");
        EXPECT_EQ(lines[3 * round + 1], "DB  16  word   1    200  0x00C8");
        const std::string status =
            "rounds " + std::to_string(round + 1) + "  failures 0  retries 0  round trip last ";
        EXPECT_EQ(lines[3 * round + 2].rfind(status, 0), 0U) << lines[3 * round + 2];
        EXPECT_NE(lines[3 * round + 2].find(" ms  median "), std::string::npos)
            << lines[3 * round + 2];
    }
    EXPECT_EQ(lines[9].rfind("watched 3 rounds: 0 failed, 0 retries, median round trip ", 0), 0U)
        << lines[9];
}

TEST_F(SimulatedController, WatchCountsTheDriversRetries) {
    // The first two dialogues go unanswered: the first round needs two more attempts.
    // Each costs the time-out; a busy machine must not make the answered ones late.
    server->WithController([](vidid::sim::Controller &c) { c.faults().FailFirst(2); });
    const Outcome outcome = Vidid({"watch", "--port", "./line", "005000", "--rounds", "2",
                                   "--interval", "0", "--timeout", "20"});
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 5U) << Show(outcome);
    EXPECT_EQ(lines[1].rfind("rounds 1  failures 0  retries 2  ", 0), 0U) << lines[1];
    EXPECT_EQ(lines[3].rfind("rounds 2  failures 0  retries 2  ", 0), 0U) << lines[3];
}

TEST_F(SimulatedController, WatchEndsOnCtrlCWithItsSummaryAndOneHundredThirty) {
    vidid::cli_test::Process watch({kVidid, "watch", "--port", "./line", "005000", "--interval",
                                    "60000", "--log-level", "trace"},
                                   directory.path());
    ASSERT_TRUE(watch.WaitForOutput("rounds 1  ")) << watch.Out();
    // Asleep until the next round, a minute away: Ctrl-C must end it now.
    watch.Signal(SIGINT);
    const Outcome outcome = watch.Finish(std::chrono::seconds(20));
    EXPECT_EQ(outcome.status, 130) << Show(outcome);
    EXPECT_EQ(Lines(outcome.out).back().rfind("stopped after 1 round: 0 failed, 0 retries", 0), 0U)
        << Show(outcome);
    EXPECT_NE(outcome.err.find("VIDID> CloseCom() exited 0"), std::string::npos)
        << "the port was not closed: " << Show(outcome);
}

TEST_F(SimulatedController, TracePrintsEveryPieceWithItsControlBytesByName) {
    const Outcome outcome = Vidid({"read", "--port", "./line", "005000", "--trace"});
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_GT(lines.size(), 1U) << "no line trace: " << Show(outcome);
    EXPECT_EQ(lines.back(), "DB   5  word   0   4660  0x1234") << "the value comes after the trace";
    // The opening of the DB address query, then its end, in the trace's words.
    EXPECT_EQ(lines[0].substr(lines[0].find("ms")), "ms  ->  02        STX") << Show(outcome);
    EXPECT_EQ(lines[1].substr(lines[1].find("ms")), "ms  <-  10 06     DLE ACK") << Show(outcome);
    EXPECT_NE(outcome.out.find("<-  16 10 03  SYN DLE ETX\n"), std::string::npos) << Show(outcome);
    EXPECT_NE(outcome.out.find("<-  12 10 03  DC2 DLE ETX\n"), std::string::npos) << Show(outcome);
    // The word itself, in the memory read's data frame.
    EXPECT_NE(outcome.out.find("<-  00 00 00 00 00 12 34\n"), std::string::npos) << Show(outcome);
}

TEST_F(SimulatedController, ShowsTheDriversMessagesAtTheLogLevel) {
    const Outcome outcome = Vidid({"read", "--port", "./line", "005000", "--log-level", "trace"});
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    EXPECT_NE(outcome.err.find("8 VIDID> ColdStart() port ./line opened"), std::string::npos)
        << Show(outcome);
    EXPECT_NE(outcome.err.find("8 VIDID> CloseCom() exited 0"), std::string::npos) << Show(outcome);
    const Outcome quiet = Vidid({"read", "--port", "./line", "005000"});
    EXPECT_EQ(quiet.err, "") << Show(quiet);
}

TEST_F(SimulatedController, SaysWhatTheInitialisationFileDidWithoutBeingAsked) {
    std::ofstream(directory.path() + "/VIDID.INT") << "IFG = 2\n# a comment\n";
    const Outcome outcome = Vidid({"read", "--port", "./line", "005000"});
    EXPECT_EQ(outcome.status, 0) << Show(outcome);
    EXPECT_EQ(outcome.out, "DB   5  word   0   4660  0x1234\n") << Show(outcome);
    EXPECT_EQ(outcome.err, "8 VIDID> ReadInitFile() Inter Frame Gap = 2\n"
                           "32 VIDID> ReadIntFile() illegal line 2 in 'VIDID.INT'\n")
        << Show(outcome);
    // Once, when --driver-log shows them anyway; none with -q.
    const Outcome logged = Vidid({"read", "--port", "./line", "005000", "--driver-log", "errors"});
    EXPECT_EQ(logged.err, outcome.err) << Show(logged);
    const Outcome quiet = Vidid({"read", "--port", "./line", "005000", "-q"});
    EXPECT_EQ(quiet.err, "") << Show(quiet);
}

// ---- lines that fail

// A pty with nothing answering on its far side.
class SilentPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        EXPECT_TRUE(directory.Link("silent", pty.SlavePath()));
    }
    Outcome Vidid(Args arguments) const {
        arguments.insert(arguments.begin(), kVidid);
        arguments.insert(arguments.end(), {"--port", "./silent", "--timeout", "1"});
        return vidid::cli_test::Run(arguments, directory.path());
    }
    vidid::e2e::Pty pty;
    WorkingFolder directory{"vidid-test"};
};

TEST_F(SilentPort, EveryOperationFailsWithTwoAndSaysWhatToCheck) {
    struct Case {
        Args arguments;
        const char *what;
    };
    for (const Case &c :
         {Case{{"read", "005000"}, "reading DB 5 word 0 failed"},
          Case{{"read", "016000", "--count", "3"}, "reading DB 16 words 0 to 2 failed"},
          Case{{"write", "00500104", "1"}, "writing DB 5 word 1 bit 4 failed"}}) {
        const Outcome outcome = Vidid(c.arguments);
        EXPECT_EQ(outcome.status, 2) << Show(outcome);
        EXPECT_EQ(outcome.out, "") << Show(outcome);
        ASSERT_EQ(Lines(outcome.err).size(), 1U) << Show(outcome);
        EXPECT_NE(outcome.err.find(c.what), std::string::npos) << Show(outcome);
        EXPECT_NE(outcome.err.find("VIDID> ReadDBAddr() Receive() error #1 (r=5)"),
                  std::string::npos)
            << "the driver's reason is missing: " << Show(outcome);
        EXPECT_NE(outcome.err.find("nothing answered: check the cable and the converter"),
                  std::string::npos)
            << "not the hint for a controller that never answers: " << Show(outcome);
    }
}

TEST_F(SilentPort, WatchReportsItsFailedRounds) {
    const Outcome outcome = Vidid({"watch", "005000", "--rounds", "2", "--interval", "0"});
    EXPECT_EQ(outcome.status, 2) << Show(outcome);
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_EQ(lines.size(), 5U) << Show(outcome);
    EXPECT_EQ(lines[2], "DB   5  word   0  failed: VIDID> ReadDBAddr() Receive() error #1 (r=5)");
    EXPECT_EQ(lines[3].rfind(
                  "rounds 2  failures 2  retries 8  last round failed: VIDID> ReadDBAddr()", 0),
              0U)
        << lines[3];
    EXPECT_NE(outcome.err.find("2 of 2 rounds failed"), std::string::npos) << Show(outcome);
}

// ---- the command line itself

struct UsageCase {
    const char *name;
    Args arguments;
    const char *err;  // part of the one line on stderr
};
void PrintTo(const UsageCase &c, std::ostream *out) {
    *out << c.name;
}

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, ExitWithSixtyFourAndOneLine) {
    Args arguments = GetParam().arguments;
    arguments.insert(arguments.begin(), kVidid);
    const Outcome outcome = vidid::cli_test::Run(arguments);
    EXPECT_EQ(outcome.status, 64) << Show(outcome);
    EXPECT_EQ(outcome.out, "") << Show(outcome);
    ASSERT_EQ(Lines(outcome.err).size(), 1U) << Show(outcome);
    EXPECT_NE(outcome.err.find(GetParam().err), std::string::npos) << Show(outcome);
    EXPECT_NE(outcome.err.find("--help'"), std::string::npos)
        << "no pointer to the help: " << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "a command is needed"},
        UsageCase{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{"UnknownOption",
                  {"read", "--port", "./line", "005000", "--colour"},
                  "unknown option '--colour'"},
        UsageCase{"NoPort", {"read", "005000"}, "--port is required"},
        UsageCase{"NoAddress", {"read", "--port", "./line"}, "missing ADDRESS"},
        UsageCase{"NoValue", {"write", "--port", "./line", "005000"}, "missing VALUE"},
        UsageCase{"OptionWithoutValue", {"read", "005000", "--port"}, "--port needs a value"},
        UsageCase{"LongPortName",
                  {"read", "--port", "/dev/pts/12345", "005000"},
                  "longer than 11 characters, which the driver cannot take; make a short link to "
                  "it and give that: ln -s /dev/pts/12345 ./line, then --port ./line"},
        UsageCase{"CountZero",
                  {"read", "--port", "./line", "005000", "--count", "0"},
                  "--count: '0' is not a number from 1 to 255"},
        UsageCase{"CountTooLarge",
                  {"read", "--port", "./line", "005000", "--count", "256"},
                  "from 1 to 255"},
        UsageCase{
            "Format", {"read", "--port", "./line", "005000", "--format", "oct"}, "--format: 'oct'"},
        UsageCase{"Parity",
                  {"read", "--port", "./line", "005000", "--parity", "weird"},
                  "--parity: 'weird'"},
        UsageCase{"StopBits",
                  {"read", "--port", "./line", "005000", "--stop-bits", "3"},
                  "--stop-bits: '3'"},
        UsageCase{
            "Timeout", {"read", "--port", "./line", "005000", "--timeout", "0"}, "--timeout: '0'"},
        UsageCase{
            "WordTooLarge", {"write", "--port", "./line", "005000", "70000"}, "VALUE: '70000'"},
        UsageCase{"BitValue",
                  {"write", "--port", "./line", "00500104", "2"},
                  "must be 0 (clear) or 1 (set)"},
        UsageCase{"TypeAndBlock",
                  {"parse", "012034", "--type", "0", "--block", "3"},
                  "exclude each other"},
        UsageCase{"Interval",
                  {"watch", "--port", "./line", "005000", "--interval", "soon"},
                  "--interval: 'soon' is not a time from 0 ms to 3600 s (400ms, 2s; a bare "
                  "number counts milliseconds)"},
        // Line settings the platform cannot do: refused before the port is touched.
        UsageCase{"BaudNotStandard",
                  {"read", "--port", "./line", "005000", "--baud", "1234"},
                  "--baud 1234: not a rate Linux can set; it takes 50, 75, 110, 134, 150, 200, "
                  "300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400 or 57600"},
        UsageCase{"OneAndAHalfStopBits",
                  {"read", "--port", "./line", "005000", "--stop-bits", "1.5"},
                  "--stop-bits 1.5: Linux cannot set one and a half stop bits; it takes 1 or 2"},
        // Time-outs in the driver's steps of 10 ms; a bare number is in those steps.
        UsageCase{"TimeoutNotInTensOfMs",
                  {"read", "--port", "./line", "005000", "--timeout", "15ms"},
                  "--timeout: '15ms' is not a whole number of 10 ms, the driver's unit"},
        UsageCase{"BareTimeoutWithAFraction",
                  {"read", "--port", "./line", "005000", "-t", "1.5"},
                  "--timeout: '1.5' is not a time from 10 ms to 60 s (400ms, 2s; a bare number "
                  "counts units of 10 ms)"},
        UsageCase{"TimeoutUnitUnknown",
                  {"read", "--port", "./line", "005000", "-t", "2h"},
                  "--timeout: '2h'"},
        UsageCase{"GivenTwiceInTwoSpellings",
                  {"read", "-p", "./line", "005000", "--port", "./line"},
                  "--port is given twice"},
        UsageCase{"OldNameOfAnotherCommand",
                  {"read", "-p", "./line", "005000", "--block", "2"},
                  "unknown option '--block'"},
        UsageCase{"BlockWithoutWords",
                  {"read", "-p", "./line", "005000:0"},
                  "'005000:0': a block is ADDRESS:N, N words from 1 to 255"},
        UsageCase{"DriverLog",
                  {"info", "--driver-log", "loud"},
                  "--driver-log: 'loud' is none of all (8), errors (32) or a level"}),
    [](const auto &info) { return std::string(info.param.name); });

// Today's spellings and the new ones give the same output: scripts keep working.
struct SpellingCase {
    const char *name;
    Args before;
    Args now;
};
void PrintTo(const SpellingCase &c, std::ostream *out) {
    *out << c.name;
}

class Spellings : public SimulatedController, public ::testing::WithParamInterface<SpellingCase> {};

// The line trace's times differ from run to run; the rest must not.
std::string WithoutTimes(const std::string &text) {
    std::string kept;
    for (const std::string &line : Lines(text)) {
        const std::size_t ms = line.find(" ms  ");
        kept += (ms == std::string::npos ? line : line.substr(ms)) + "\n";
    }
    return kept;
}

TEST_P(Spellings, GiveTheSameOutput) {
    const Outcome before = Vidid(GetParam().before);
    const Outcome now = Vidid(GetParam().now);
    EXPECT_EQ(before.status, 0) << Show(before);
    EXPECT_EQ(now.status, 0) << Show(now);
    EXPECT_NE(before.out + before.err, "") << "nothing to compare";
    EXPECT_EQ(WithoutTimes(before.out), WithoutTimes(now.out)) << Show(before) << Show(now);
    EXPECT_EQ(before.err, now.err) << Show(before) << Show(now);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Spellings,
    ::testing::Values(
        SpellingCase{"ShortForms",
                     {"read", "--port", "./line", "016000", "--count", "2", "--format", "hex"},
                     {"read", "-p", "./line", "016000", "-c", "2", "-f", "hex"}},
        SpellingCase{"BlockOfParse", {"parse", "012034", "--block", "10"},
                     {"parse", "012034", "-c", "10"}},
        SpellingCase{"LineTrace", {"read", "--port", "./line", "005000", "--trace"},
                     {"read", "--port", "./line", "005000", "--line-trace"}},
        SpellingCase{"DriverLogAll", {"read", "--port", "./line", "005000", "--log-level", "trace"},
                     {"read", "--port", "./line", "005000", "--driver-log", "all"}},
        SpellingCase{"DriverLogErrors", {"info", "--log-level", "error"},
                     {"info", "--driver-log", "errors"}},
        SpellingCase{"EqualsSign", {"read", "--port=./line", "005000", "--format=dec"},
                     {"read", "-p", "./line", "005000", "-f", "dec"}},
        SpellingCase{"TimeoutBareOrInMs",
                     {"read", "--port", "./line", "005000", "--timeout", "4", "--log-level", "trace"},
                     {"read", "-p", "./line", "005000", "-t", "40ms", "--driver-log", "all"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SimulatedController, TimeoutsTakeUnitsAndABareNumberKeepsItsSteps) {
    // The driver takes at most 10 s and says which value it was handed.
    for (const char *timeout : {"2000", "20s", "20000ms"}) {
        const Outcome outcome =
            Vidid({"read", "-p", "./line", "005000", "-t", timeout, "--driver-log", "all"});
        EXPECT_EQ(outcome.status, 0) << Show(outcome);
        EXPECT_NE(outcome.err.find("8 VIDID> ColdStart() time-out 2000 too large, using 1000"),
                  std::string::npos)
            << timeout << " is not 2000 steps of 10 ms: " << Show(outcome);
        EXPECT_NE(outcome.err.find("vidid read: --timeout 20 s is more than the driver waits, 10 s"),
                  std::string::npos)
            << Show(outcome);
    }
}

TEST_F(SimulatedController, IntervalsTakeUnitsAndABareNumberKeepsItsMilliseconds) {
    for (const char *interval : {"150", "150ms", "0.15s"}) {
        const auto begin = std::chrono::steady_clock::now();
        const Outcome outcome =
            Vidid({"watch", "-p", "./line", "005000", "--rounds", "3", "-i", interval});
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(outcome.status, 0) << Show(outcome);
        // Two waits between three rounds: never shorter, however busy the machine.
        EXPECT_GE(took, std::chrono::milliseconds(300)) << interval;
    }
}

struct HelpCase {
    const char *command;
    std::vector<const char *> lines;  // each the start of a line of its help, after the blanks
};

// Every option a command takes, with its short form, its value and its unit.
const std::vector<HelpCase> kHelp = {
    {"info", {"-f, --format F      text (the default), csv or json", "-q, --quiet",
              "--library PATH", "--driver-log L  show the driver's messages", "-h, --help"}},
    {"parse", {"--type N", "-c, --count N       a block of N words", "(also --block, as before)",
               "-f, --format F", "-q, --quiet", "--library PATH", "--driver-log L"}},
    {"read", {"-c, --count N       a block of N words (1 to 255)", "--timestamps",
              "-f, --format F", "-q, --quiet", "-p, --port P", "-t, --timeout T     the read time-out: 40ms, 1s",
              "number counts units of 10 ms", "-b, --baud B", "--data-bits N", "--parity P",
              "--stop-bits S", "--channel N", "--line-trace", "(also --trace, as before)",
              "--library PATH", "--driver-log L", "(also --log-level, as before)", "-h, --help"}},
    {"write", {"-f, --format F", "-q, --quiet", "-p, --port P", "-t, --timeout T", "-b, --baud B",
               "--line-trace", "--driver-log L"}},
    {"watch", {"-c, --count N", "-i, --interval T    from the start of one round to the next: 500ms, 2s,",
               "1min (0 to 1 h); a bare number counts milliseconds", "--rounds R", "--changes",
               "--timestamps", "-f, --format F", "-q, --quiet", "-p, --port P", "-t, --timeout T",
               "--line-trace", "--driver-log L"}},
    {"scan", {"--from N", "--to M", "--timestamps", "-f, --format F", "-p, --port P",
              "-t, --timeout T", "--line-trace", "--driver-log L"}},
    {"ports", {"-f, --format F", "-q, --quiet", "-h, --help"}},
    {"demo", {"--line-trace", "(also --trace, as before)", "--library PATH", "--driver-log L"}},
};

bool HasLine(const std::string &text, const std::string &start) {
    for (const std::string &line : Lines(text)) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, start.size(), start) == 0) return true;
    }
    return false;
}

TEST(Help, EveryCommandListsEachOptionWithItsUnitWithinEightyColumns) {
    for (const HelpCase &c : kHelp) {
        const Outcome outcome = vidid::cli_test::Run({kVidid, c.command, "--help"});
        EXPECT_EQ(outcome.status, 0) << c.command << ": " << Show(outcome);
        EXPECT_EQ(outcome.out.rfind(std::string("Usage: vidid ") + c.command, 0), 0U)
            << Show(outcome);
        for (const char *line : c.lines) {
            EXPECT_TRUE(HasLine(outcome.out, line)) << c.command << " --help lacks: " << line;
        }
        for (const std::string &line : Lines(outcome.out)) {
            EXPECT_LE(line.size(), 80U) << c.command << ": " << line;
        }
    }
    const Outcome general = vidid::cli_test::Run({kVidid, "--help"});
    EXPECT_EQ(general.status, 0) << Show(general);
    EXPECT_NE(general.out.find("  watch    "), std::string::npos) << Show(general);
    EXPECT_NE(general.out.find("  ports    "), std::string::npos) << Show(general);
    // The general help holds every option of every command.
    for (const HelpCase &c : kHelp) {
        for (const char *line : c.lines) {
            EXPECT_TRUE(HasLine(general.out, line)) << "vidid --help lacks: " << line;
        }
    }
    for (const std::string &line : Lines(general.out)) EXPECT_LE(line.size(), 80U) << line;
}

TEST(Library, ADriverThatCannotBeLoadedFailsWithTwo) {
    const Outcome outcome =
        vidid::cli_test::Run({kVidid, "info", "--library", "/nonexistent/libvidid.so"});
    EXPECT_EQ(outcome.status, 2) << Show(outcome);
    EXPECT_EQ(outcome.err,
              "vidid info: cannot load the driver: no file '/nonexistent/libvidid.so'; check "
              "--library\n");

    const Outcome named = vidid::cli_test::Run({kVidid, "info", "--library", VIDID_LIBRARY_PATH});
    EXPECT_EQ(named.status, 0) << Show(named);
}

// ---- the demo, and the simulator program an integrator starts by hand

TEST(Demo, RunsEveryStepToItsEnd) {
    const Outcome outcome = vidid::cli_test::Run({kVidid, "demo", "--trace"});
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    EXPECT_NE(outcome.out.find("[12] close the line (CloseCom)\n"), std::string::npos)
        << Show(outcome);
    EXPECT_NE(outcome.out.find("all 12 steps gave the expected results\n"), std::string::npos)
        << Show(outcome);
    EXPECT_EQ(outcome.out.find("FAILED"), std::string::npos) << Show(outcome);
    // The write of 0x1010 goes out with each DLE doubled.
    EXPECT_NE(outcome.out.find("->  04 06 10 10 10 10\n"), std::string::npos) << Show(outcome);
}

TEST(SimulatorProgram, ServesTheReadsOfTheCommand) {
    WorkingFolder directory{"vidid-test"};
    ASSERT_FALSE(directory.path().empty());
    vidid::cli_test::Process simulator({VIDID_SIM_PATH, "--db", "7=0x300", "--set", "0x302=0x0BAD",
                                        "--link", directory.path() + "/simline", "--no-stdin"});
    ASSERT_TRUE(simulator.Started());
    // The first line is the pty's path: the link is there once it is printed.
    ASSERT_TRUE(simulator.WaitForOutput("\n")) << "vidid-sim printed: " << simulator.Out();

    const Outcome outcome =
        vidid::cli_test::Run({kVidid, "read", "--port", "./simline", "007001"}, directory.path());
    simulator.Signal(SIGTERM);
    EXPECT_EQ(simulator.Finish().status, 0) << "vidid-sim did not end cleanly";
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    EXPECT_EQ(outcome.out, "DB   7  word   1   2989  0x0BAD\n");
}

}  // namespace
