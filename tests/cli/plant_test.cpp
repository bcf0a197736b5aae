// SPDX-License-Identifier: MIT
// vidid read and watch --config: a plant file's tags as typed values with
// their unit and quality, in text, csv and json, each line on its own; a
// file with a mistake refused before any line opens.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/fixture.h"

namespace {

using vidid::cli_test::Has;
using vidid::cli_test::Lines;
using vidid::cli_test::Outcome;
using vidid::cli_test::Show;

// On the preset controller: DB 5 holds 0x1234, 0x00F0, 0x0001, 4660 from
// word 0; DB 16 holds 100, 200, 300; there is no DB 17.
constexpr const char *kPlant = R"(
[[line]]
name = "plc"
port = "./line"
timeout = "30ms"

  [[line.tag]]
  name = "plc.hex"
  db = 5
  word = 0
  type = "KH"

  [[line.tag]]
  name = "plc.bytes"
  db = 5
  word = 0
  type = "KY"

  [[line.tag]]
  name = "plc.bits"
  db = 5
  word = 1
  type = "KM"

  [[line.tag]]
  name = "plc.on"
  db = 5
  word = 2
  bit = 0
  type = "bool"

  [[line.tag]]
  name = "plc.total"
  db = 5
  word = 0
  type = "uint32"

  [[line.tag]]
  name = "plc.level"
  db = 16
  word = 0
  type = "KF"
  unit = "%"
  raw_low = 0
  raw_high = 200
  eng_low = 0
  eng_high = 50

  [[line.tag]]
  name = "plc.gone"
  db = 17
  word = 0
  type = "KF"
)";

class PlantFile : public vidid::cli_test::SimulatedController {
protected:
    void Write(const std::string &name, const std::string &text) const {
        std::ofstream(directory.path() + "/" + name) << text;
    }
    std::uint32_t Dialogues() const {
        return server->WithController([](vidid::sim::Controller &c) { return c.counters().opened; });
    }
};

TEST_F(PlantFile, ReadShowsEachTagTypedWithItsUnitAndQuality) {
    Write("plant.toml", kPlant);
    const Outcome outcome = Vidid({"read", "--config", "plant.toml"});
    EXPECT_EQ(outcome.status, 2) << Show(outcome);
    EXPECT_EQ(Lines(outcome.out), (std::vector<std::string>{
                                      "plc.hex    0x1234               good",
                                      "plc.bytes  18,52                good",
                                      "plc.bits   0000 0000 1111 0000  good",
                                      "plc.on     true                 good",
                                      "plc.total  305398000            good",
                                      "plc.level  25 %                 good",
                                      "plc.gone   -                    bad: no such DB",
                                  }))
        << Show(outcome);
    ASSERT_EQ(Lines(outcome.err).size(), 1U) << Show(outcome);
    EXPECT_TRUE(Has(outcome.err, "vidid read: plc.gone is bad: no such DB (VIDID> ReadDBAddr()"))
        << Show(outcome);
}

TEST_F(PlantFile, RecordsForScriptsAndTagsChosenByNameOrGroup) {
    Write("plant.toml", kPlant);
    const Outcome json = Vidid({"read", "--config", "plant.toml", "plc.level", "plc.on", "-f", "json"});
    EXPECT_EQ(json.status, 0) << Show(json);
    EXPECT_EQ(Lines(json.out),
              (std::vector<std::string>{
                  R"({"tag":"plc.level","line":"plc","value":25,"unit":"%","quality":"good","cause":null})",
                  R"({"tag":"plc.on","line":"plc","value":true,"unit":null,"quality":"good","cause":null})",
              }))
        << Show(json);
    // "plc" is the group of them all.
    const Outcome csv = Vidid({"read", "--config", "plant.toml", "plc", "-f", "csv"});
    EXPECT_EQ(csv.status, 2) << Show(csv);
    const std::vector<std::string> rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 8U) << Show(csv);
    EXPECT_EQ(rows[0], "tag,line,value,unit,quality,cause");
    EXPECT_EQ(rows[2], "plc.bytes,plc,\"18,52\",,good,");
    EXPECT_EQ(rows[7], "plc.gone,plc,,,bad,no such DB");

    const Outcome unknown = Vidid({"read", "--config", "plant.toml", "plc.nothing"});
    EXPECT_EQ(unknown.status, 64) << Show(unknown);
    EXPECT_TRUE(Has(unknown.err, "no tag or group of tags 'plc.nothing' in plant.toml")) << Show(unknown);
}

TEST_F(PlantFile, AFileWithAMistakeIsRefusedBeforeAnyLineOpens) {
    Write("plant.toml", std::string(kPlant) + "\n[[tag]]\nline = \"plc\"\nname = \"plc.x\"\ndb = 5\n"
                                              "word = 255\ntype = \"KG\"\ncolour = 1\n");
    const Outcome outcome = Vidid({"read", "--config", "plant.toml"});
    EXPECT_EQ(outcome.status, 64) << Show(outcome);
    EXPECT_TRUE(outcome.out.empty()) << Show(outcome);
    const std::vector<std::string> lines = Lines(outcome.err);
    ASSERT_EQ(lines.size(), 3U) << Show(outcome);
    EXPECT_EQ(lines[0].rfind("plant.toml:", 0), 0U) << lines[0];
    EXPECT_TRUE(Has(lines[0], "starts by word = 254")) << lines[0];
    EXPECT_TRUE(Has(lines[1], "unknown key 'colour'")) << lines[1];
    EXPECT_EQ(lines[2], "vidid read: plant.toml is refused (2 mistakes); no line was opened");
    EXPECT_EQ(Dialogues(), 0U) << "a line was opened";
}

TEST_F(PlantFile, ALineThatDoesNotAnswerFailsAloneWithItsOwnCause) {
    vidid::sim::Controller quiet;
    quiet.DefineDb(5, 0x0200);
    ASSERT_TRUE(quiet.faults().Add({vidid::sim::Kind::Any, 1, vidid::sim::FaultAction::Silent, 0, {}, 0}));
    vidid::sim::PtyServer silent(std::move(quiet));
    std::string error;
    ASSERT_TRUE(silent.Start(error)) << error;
    ASSERT_TRUE(directory.Link("quiet", silent.SlavePath()));
    Write("plant.toml", std::string(kPlant) + R"(
[[line]]
name = "far"
port = "./quiet"
timeout = "30ms"

[[tag]]
line = "far"
name = "far.level"
db = 5
word = 0
type = "KF"

[[line]]
name = "none"
port = "./unplugged"

[[tag]]
line = "none"
name = "none.level"
db = 5
word = 0
type = "KF"
)");
    const Outcome outcome =
        Vidid({"read", "--config", "plant.toml", "plc.level", "far", "none", "-f", "csv"});
    silent.Stop();
    EXPECT_EQ(outcome.status, 2) << Show(outcome);
    EXPECT_EQ(Lines(outcome.out), (std::vector<std::string>{
                                      "tag,line,value,unit,quality,cause",
                                      "plc.level,plc,25,%,good,",
                                      "far.level,far,,,bad,nothing answered",
                                      "none.level,none,,,bad,port './unplugged' did not open",
                                  }))
        << Show(outcome);
    EXPECT_TRUE(Has(outcome.err, "vidid read: line none: cannot open port './unplugged'")) << Show(outcome);
    EXPECT_TRUE(Has(outcome.err, "vidid read: far.level is bad: nothing answered")) << Show(outcome);
    EXPECT_FALSE(Has(outcome.err, "none.level")) << "a line that did not open says so once";
}

TEST_F(PlantFile, WatchPrintsEachRoundOrOnlyWhatIsNews) {
    Write("plant.toml", kPlant);
    const Outcome every = Vidid({"watch", "--config", "plant.toml", "plc.level", "plc.on", "-i",
                                 "50ms", "--rounds", "3", "-f", "json"});
    EXPECT_EQ(every.status, 0) << Show(every);
    const std::vector<std::string> records = Lines(every.out);
    ASSERT_EQ(records.size(), 6U) << Show(every);
    EXPECT_EQ(records[4],
              R"({"round":3,"tag":"plc.level","line":"plc","value":25,"unit":"%","quality":"good","cause":null})");
    EXPECT_TRUE(Has(every.err, "line plc: watched 3 rounds, 0 failed")) << Show(every);

    const Outcome changes = Vidid({"watch", "--config", "plant.toml", "plc.level", "plc.gone", "-i",
                                   "50ms", "--rounds", "3", "-f", "csv", "--changes"});
    EXPECT_EQ(changes.status, 2) << Show(changes);
    EXPECT_EQ(Lines(changes.out), (std::vector<std::string>{
                                      "round,tag,line,value,unit,quality,cause",
                                      "1,plc.level,plc,25,%,good,",
                                      "1,plc.gone,plc,,,bad,no such DB",
                                  }))
        << Show(changes);
    EXPECT_TRUE(Has(changes.err, "line plc: 3 of 3 rounds failed, the last with no such DB")) << Show(changes);
}

constexpr const char *kWritable = R"(
[[line]]
name = "plc"
port = "./line"
timeout = "30ms"
write_db = [5, 16]

  [[line.tag]]
  name = "plc.setpoint"
  db = 16
  word = 0
  type = "KG"
  writable = true
  allow_split_write = true

  [[line.tag]]
  name = "plc.flag"
  db = 5
  word = 2
  bit = 3
  type = "bool"
  writable = true

  [[line.tag]]
  name = "plc.level"
  db = 16
  word = 2
  type = "KF"
  unit = "%"
  raw_low = 0
  raw_high = 200
  eng_low = 0
  eng_high = 50
  writable = true

  [[line.tag]]
  name = "plc.fixed"
  db = 5
  word = 3
  type = "KF"
)";

TEST_F(PlantFile, WriteTakesAValueInTheTagsTypeAndUnit) {
    Write("plant.toml", kWritable);
    const struct {
        const char *tag;
        const char *value;
        const char *said;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> words;  // address, word after it
    } cases[] = {
        {"plc.setpoint", "12.5", "wrote plc.setpoint = 12.5 (DB 16 words 0 to 1)",
         {{0x1010, 0x0464}, {0x1012, 0x0000}}},
        {"plc.flag", "true", "set plc.flag (DB 5 word 2 bit 3)", {{0x0204, 0x0009}}},
        {"plc.level", "12.5", "wrote plc.level = 12.5 % (DB 16 word 2)", {{0x1014, 50}}},
    };
    for (const auto &c : cases) {
        const Outcome outcome = Vidid({"write", "--config", "plant.toml", c.tag, c.value});
        EXPECT_EQ(outcome.status, 0) << c.tag << Show(outcome);
        EXPECT_EQ(Lines(outcome.out), std::vector<std::string>{c.said}) << Show(outcome);
        for (const auto &[address, word] : c.words) {
            EXPECT_EQ(Word(address), word) << c.tag << " at " << address;
        }
    }
}

TEST_F(PlantFile, WriteOfATagThatTakesNoneSendsNothing) {
    Write("plant.toml", kWritable);
    const struct {
        const char *tag;
        const char *value;
        int status;
        const char *says;
    } cases[] = {
        {"plc.fixed", "1", 1, "cannot write: plc.fixed is not writable"},
        {"plc.level", "50.5", 1, "cannot write: plc.level: 50.5 is outside 0 to 50 (raw 0 to 200)"},
        {"plc.flag", "2", 1, "a bool is true, false, 1 or 0"},
        {"plc", "1", 64, "'plc' is a group of 4 tags"},
    };
    for (const auto &c : cases) {
        const Outcome outcome = Vidid({"write", "--config", "plant.toml", c.tag, c.value});
        EXPECT_EQ(outcome.status, c.status) << c.tag << Show(outcome);
        EXPECT_TRUE(Has(outcome.err, c.says)) << Show(outcome);
    }
    EXPECT_EQ(Word(0x0206), 4660);
    EXPECT_EQ(Dialogues(), 0U) << "a refused write went on the line";
}

TEST_F(PlantFile, WatchOnATerminalRedrawsTheTableWithALineALine) {
    Write("plant.toml", kPlant);
    const Outcome outcome = vidid::cli_test::RunOnTerminal(
        {"watch", "--config", "plant.toml", "plc.level", "-i", "50ms", "--rounds", "2"},
        directory.path(), 100);
    EXPECT_EQ(outcome.status, 0) << Show(outcome);
    EXPECT_TRUE(Has(outcome.out, "plc.level  25 %  good")) << Show(outcome);
    EXPECT_TRUE(Has(outcome.out, "line plc: rounds 2  failed 0")) << Show(outcome);
    EXPECT_TRUE(Has(outcome.out, "line plc: watched 2 rounds, 0 failed")) << Show(outcome);
}

}  // namespace
