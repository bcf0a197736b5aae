// SPDX-License-Identifier: MIT
// Plant files: every key read into the plant, and every kind of mistake
// refused whole with its place and what to write instead.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <tuple>
#include <string>
#include <vector>

#include "host/working_folder.h"
#include "plant/config.h"

namespace {

using namespace vidid::cli::plant;
using namespace std::chrono_literals;

const LineDefaults kDefaults{};

// Every key of every table.
constexpr const char *kExample = R"(
[[scan]]
name = "fast"
period = "250ms"

[[scan]]
name = "slow"
period = "1min"

[[line]]
name = "press1"
port = "/dev/ttyUSB0"
baud = 19200
data_bits = 7
parity = "odd"
stop_bits = 1
timeout = "400ms"
channel = 3
unit_id = 1
max_age = "1.5s"
write_db = [20, "30-32"]

  [[line.tag]]
  name = "press1.oil.temp"
  db = 20
  word = 4
  type = "KF"
  scan = "fast"
  unit = "°C"
  raw_low = 0
  raw_high = 27648
  eng_low = 0.0
  eng_high = 150
  deadband = 0.5
  writable = true
  input_register = 0

  [[line.tag]]
  name = "press1.running"
  db = 20
  word = 0
  bit = 3
  type = "bool"

[[line]]
name = "oven"
port = "ttyUSB1"
read_only = true
unit_id = 2

[[tag]]
line = "oven"
name = "oven.recipe"
db = 5
word = 250
type = "KS"
count = 12
scan = "slow"

[[tag]]
line = "press1"
name = "press1.total"
db = 31
word = 10
type = "uint32"
writable = true
allow_split_write = true
input_register = 2
)";

TEST(PlantFile, EveryKeyIsRead) {
    const Loaded loaded = ParsePlant(kExample, "plant.toml", kDefaults);
    for (const ConfigError &error : loaded.errors) ADD_FAILURE() << ErrorText("plant.toml", error);
    ASSERT_TRUE(loaded.plant);
    const Plant &plant = *loaded.plant;
    EXPECT_EQ(plant.file, "plant.toml");

    ASSERT_EQ(plant.lines.size(), 2U);
    const Line &press = plant.lines[0];
    EXPECT_EQ(press.name, "press1");
    EXPECT_EQ(press.channel.port, "ttyUSB0");  // the driver's name for /dev/ttyUSB0
    EXPECT_EQ(press.channel.given, "/dev/ttyUSB0");
    EXPECT_EQ(press.channel.line.baud, 19200);
    EXPECT_EQ(press.channel.line.dataBits, 7);
    EXPECT_EQ(press.channel.line.parity, 1);    // odd
    EXPECT_EQ(press.channel.line.stopBits, 0);  // one stop bit
    EXPECT_EQ(press.channel.timeout, 40U);      // units of 10 ms
    EXPECT_EQ(press.channel.channel, 3U);
    EXPECT_EQ(press.unitId, 1);
    EXPECT_EQ(press.policy.maxAge, 1500ms);
    EXPECT_FALSE(press.policy.readOnly);
    ASSERT_TRUE(press.policy.writeDbs);
    EXPECT_EQ(press.policy.writeDbs->count(), 4U);
    for (const std::uint32_t db : {20U, 30U, 31U, 32U}) EXPECT_TRUE(press.policy.MayWrite(db)) << db;
    EXPECT_FALSE(press.policy.MayWrite(21));
    EXPECT_EQ(press.place, (Place{10, 1}));

    const Line &oven = plant.lines[1];
    EXPECT_TRUE(oven.policy.readOnly);
    EXPECT_EQ(oven.unitId, 2);
    // What the line does not say, the driver's defaults say.
    EXPECT_EQ(oven.channel.line.baud, 9600);
    EXPECT_EQ(oven.channel.line.parity, 2);
    EXPECT_EQ(oven.channel.line.stopBits, 2);
    EXPECT_EQ(oven.channel.timeout, 4U);
    EXPECT_EQ(oven.policy.maxAge, 0ms);

    ASSERT_EQ(plant.scans.size(), 3U);  // and "default", for the tag that names none
    EXPECT_EQ(plant.scans[0].period, 250ms);
    EXPECT_EQ(plant.scans[1].period, 60000ms);
    EXPECT_EQ(plant.scans[2].name, kDefaultScan);
    EXPECT_EQ(plant.scans[2].period, kDefaultScanPeriod);

    ASSERT_EQ(plant.tags.size(), 4U);
    const Tag &temp = plant.tags[0];
    EXPECT_EQ(temp.name, "press1.oil.temp");
    EXPECT_EQ(temp.line, 0U);
    EXPECT_EQ(temp.scan, 0U);
    EXPECT_EQ(temp.address, (vidid::cli::Address{20, 4, -1}));
    EXPECT_EQ(temp.format, (Format{Type::kKF, 0, -1, Scaling{0, 27648, 0, 150}}));
    EXPECT_EQ(temp.unit, "°C");
    EXPECT_EQ(temp.deadband, 0.5);
    EXPECT_TRUE(temp.writable);
    EXPECT_EQ(temp.inputRegister, 0);  // a scaled KF: a float32 in 0 and 1

    const Tag &running = plant.tags[1];
    EXPECT_EQ(running.address, (vidid::cli::Address{20, 0, 3}));
    EXPECT_EQ(running.format, (Format{Type::kBool, 0, 3}));
    EXPECT_EQ(running.scan, 2U);
    EXPECT_FALSE(running.writable);

    const Tag &recipe = plant.tags[2];
    EXPECT_EQ(recipe.line, 1U);
    EXPECT_EQ(recipe.scan, 1U);
    EXPECT_EQ(recipe.format, (Format{Type::kKS, 12}));
    EXPECT_EQ(recipe.Words(), 6U);

    const Tag &total = plant.tags[3];
    EXPECT_EQ(total.line, 0U);
    EXPECT_TRUE(total.allowSplitWrite);
    EXPECT_EQ(total.Words(), 2U);
    EXPECT_EQ(total.inputRegister, 2);
    EXPECT_FALSE(running.inputRegister);
}

struct Mistake {
    const char *name;
    std::string text;
    const char *place;  // "line:column"
    const char *says;   // part of the message: what to write instead
};

// A line and a tag of it that are right, for the mistakes to differ from.
std::string Line(const std::string &extra = "") {
    return "[[line]]\nname = \"a\"\nport = \"./line\"\n" + extra;
}
std::string Tag(const std::string &extra, const std::string &type = "KF") {
    return "[[line.tag]]\nname = \"a.t\"\ndb = 5\nword = 0\ntype = \"" + type + "\"\n" + extra;
}

// An [mqtt] table with its two ids, and more keys after them.
std::string Mqtt(const std::string &extra) {
    return "[mqtt]\ngroup_id = \"g\"\nnode_id = \"n\"\n" + extra;
}

// The text with its first `from` made `to`.
std::string With(std::string text, const std::string &from, const std::string &to) {
    return text.replace(text.find(from), from.size(), to);
}

const Mistake kMistakes[] = {
    {"not TOML", "[[line]\n", "1:8", "not TOML"},
    {"a key twice", Line("baud = 9600\nbaud = 19200\n"), "5:8", "not TOML"},
    {"an unknown key with its near one", Line("baudrate = 9600\n"), "4:1", "write baud = 9600"},
    {"an unknown key of the file", "[[lines]]\nname = \"a\"\n", "1:3", "write [[line]]"},
    {"an unknown key with none near", Line("colour = 1\n"), "4:1", "it takes name, port"},
    {"an unknown key of a tag", Line() + Tag("dbnumber = 5\n"), "9:1", "write db = 20"},
    {"no line at all", "[[scan]]\nname = \"s\"\nperiod = \"1s\"\n", "0:0", "has no [[line]]"},
    {"[line] for [[line]]", "[line]\nname = \"a\"\nport = \"x\"\n", "1:1", "write [[line]]"},
    {"a line without port", "[[line]]\nname = \"a\"\n", "1:1", "needs port: write port = \"ttyUSB0\""},
    {"a line without name", "[[line]]\nport = \"x\"\n", "1:1", "needs name"},
    {"a name with a blank", "[[line]]\nname = \"press 1\"\nport = \"x\"\n", "2:8", "letters, digits"},
    {"a second line of that name", Line() + "[[line]]\nname = \"a\"\nport = \"y\"\n", "5:8",
     "a second line named a"},
    {"a port two lines share", Line() + "[[line]]\nname = \"b\"\nport = \"./line\"\n", "6:8",
     "a port serves one line"},
    {"a port the driver cannot take", "[[line]]\nname = \"a\"\nport = \"/dev/serial/by-id/usb-x\"\n",
     "3:8", "make a short link"},
    {"baud of the wrong kind", Line("baud = \"9600\"\n"), "4:8", "a whole number: write baud = 9600"},
    {"baud out of range", Line("baud = 70000\n"), "4:8", "outside 1 to 65535"},
    {"a rate Linux cannot set", Line("baud = 9601\n"), "4:8", "baud = 9601: not a rate"},
    {"parity unknown", Line("parity = \"evn\"\n"), "4:10", "none, odd, even, mark or space"},
    {"stop bits 3", Line("stop_bits = 3\n"), "4:13", "1, 1.5 or 2"},
    {"stop bits 1.5 on Linux", Line("stop_bits = 1.5\n"), "4:13", "stop_bits = 1.5: Linux cannot"},
    {"data bits 9", Line("data_bits = 9\n"), "4:13", "outside 5 to 8"},
    {"a time without unit", Line("timeout = 400\n"), "4:11", "with its unit"},
    {"a time as a bare text", Line("timeout = \"400\"\n"), "4:11", "with its unit"},
    {"a time-out beyond the driver's", Line("timeout = \"20s\"\n"), "4:11", "outside 10 ms to 10 s"},
    {"a time-out off the 10 ms unit", Line("timeout = \"405ms\"\n"), "4:11", "whole number of 10 ms"},
    {"max_age too long", Line("max_age = \"2h\"\n"), "4:11", "a time in quotes"},
    {"unit id 0", Line("unit_id = 0\n"), "4:11", "address the gateway itself"},
    {"unit id 255", Line("unit_id = 255\n"), "4:11", "1 to 254"},
    {"a unit id used twice",
     Line("unit_id = 7\n") + "[[line]]\nname = \"b\"\nport = \"y\"\nunit_id = 7\n", "8:11",
     "unit_id 7 is line a's already"},
    {"write_db and read_only", Line("read_only = true\nwrite_db = [5]\n"), "5:12", "drop one of them"},
    {"write_db empty", Line("write_db = []\n"), "4:12", "a list of DB numbers"},
    {"write_db of a DB too high", Line("write_db = [5, 256]\n"), "4:16", "DB numbers 0 to 255"},
    {"write_db of a run backwards", Line("write_db = [\"12-10\"]\n"), "4:13", "runs \"A-B\""},
    {"a tag name with an empty part", Line() + With(Tag(""), "a.t", "a..t"), "5:8",
     "in parts joined by dots"},
    {"a second tag of that name", Line() + Tag("") + Tag(""), "10:8", "a second tag named a.t"},
    {"an unknown type", Line() + Tag("", "REAL"), "8:8", "write one of KF, KH, KY, KM, bool"},
    {"a type in lower case", Line() + Tag("", "kg"), "8:8", "write type = \"KG\""},
    {"a DB out of range", Line() + With(Tag(""), "db = 5", "db = 256"), "6:6", "outside 0 to 255"},
    {"a tag past its DB's words", Line() + With(Tag("", "KG"), "word = 0", "word = 255"), "7:8",
     "starts by word = 254"},
    {"KS past its DB's words", Line() + With(Tag("count = 4\n", "KS"), "word = 0", "word = 255"),
     "7:8", "starts by word = 254"},
    {"a bit on a multi-word type", Line() + Tag("bit = 3\n", "KG"), "9:7", "takes 2 words"},
    {"a bit on a word type", Line() + Tag("bit = 3\n"), "9:7", "make it a bool"},
    {"a bool without its bit", Line() + Tag("", "bool"), "4:1", "needs bit"},
    {"a bit above 15", Line() + Tag("bit = 16\n", "bool"), "9:7", "outside 0 to 15"},
    {"KS without count", Line() + Tag("", "KS"), "4:1", "needs count"},
    {"count on a number", Line() + Tag("count = 2\n"), "9:9", "drop count"},
    {"a scan class no [[scan]] defines", Line() + Tag("scan = \"fast\"\n"), "9:8",
     "add one with name = \"fast\""},
    {"a second scan class of that name",
     "[[scan]]\nname = \"s\"\nperiod = \"1s\"\n[[scan]]\nname = \"s\"\nperiod = \"2s\"\n" + Line(),
     "5:8", "a second [[scan]] named s"},
    {"a scan class without period", "[[scan]]\nname = \"s\"\n" + Line(), "1:1", "needs period"},
    {"a period too short", "[[scan]]\nname = \"s\"\nperiod = \"1ms\"\n" + Line(), "3:10",
     "outside 10 ms"},
    {"scaling with one key missing", Line() + Tag("raw_low = 0\nraw_high = 10\neng_low = 0\n"),
     "4:1", "missing: eng_high"},
    {"scaling of a bool", Line() + Tag("raw_low = 0\nraw_high = 1\neng_low = 0\neng_high = 5\n", "KM"),
     "9:11", "not a number to scale"},
    {"scaling beyond the raw range",
     Line() + Tag("raw_low = 0\nraw_high = 40000\neng_low = 0\neng_high = 5\n"), "10:12",
     "from -32768 to 32767"},
    {"scaling with a fraction of a raw value",
     Line() + Tag("raw_low = 0.5\nraw_high = 10\neng_low = 0\neng_high = 5\n"), "9:11",
     "a whole number"},
    {"scaling with both ends the same",
     Line() + Tag("raw_low = 0\nraw_high = 10\neng_low = 5\neng_high = 5\n"), "12:12", "must differ"},
    {"a deadband on text", Line() + Tag("count = 2\ndeadband = 1\n", "KS"), "10:12",
     "drop deadband"},
    {"a negative deadband", Line() + Tag("deadband = -1\n"), "9:12", "0 or more"},
    {"a unit with a control character", Line() + Tag("unit = \"a\\u0007\"\n"), "9:8",
     "without control characters"},
    {"a writable tag on a read-only line", Line("read_only = true\n") + Tag("writable = true\n"),
     "10:12", "is read_only = true"},
    {"a writable tag of a DB write_db lacks", Line("write_db = [6]\n") + Tag("writable = true\n"),
     "10:12", "write_db does not hold DB 5"},
    {"a writable tag of two words", Line() + Tag("writable = true\n", "KG"), "9:12",
     "allow_split_write = true"},
    {"allow_split_write on one word", Line() + Tag("writable = true\nallow_split_write = true\n"),
     "10:21", "drop it"},
    {"a writable KS of an odd count", Line() + Tag("count = 3\nwritable = true\nallow_split_write = true\n", "KS"),
     "10:12", "even count"},
    {"a [[tag]] without line", Line() + "[[tag]]\nname = \"t\"\ndb = 1\nword = 1\ntype = \"KF\"\n",
     "4:1", "needs line"},
    {"a [[tag]] of no line", Line() + "[[tag]]\nline = \"b\"\nname = \"t\"\ndb = 1\nword = 1\ntype = \"KF\"\n",
     "5:8", "no [[line]] is named b: name one of a"},
    {"a [[line.tag]] naming another line", Line() + With(With(Line(), "\"a\"", "\"b\""), "./line", "y") +
     Tag("line = \"a\"\n"), "12:8", "drop line"},
    {"an input register beyond 65535", Line() + Tag("input_register = 65536\n"), "9:18",
     "outside 0 to 65535"},
    {"a float32 in the last input register", Line() + Tag("input_register = 65535\n", "KG"), "9:18",
     "write input_register = 65534 or less"},
    {"an input register of text", Line() + Tag("count = 2\ninput_register = 1\n", "KS"), "10:18",
     "drop input_register"},
    {"an input register another tag's float32 takes",
     Line() + Tag("input_register = 10\n", "KG") + With(Tag("input_register = 11\n"), "a.t", "a.u"),
     "15:18", "register 11 overlap a.t's registers 10 and 11 (line 4): each input register is one "
     "tag's; write input_register = 12"},
    {"a float32 over a [[tag]]'s register, the next free found past both",
     Line() + Tag("input_register = 10\n") + With(Tag("input_register = 12\n"), "a.t", "a.u") +
         "[[tag]]\nline = \"a\"\nname = \"a.v\"\ndb = 1\nword = 0\ntype = \"KG\"\n"
         "input_register = 9\n",
     "22:18", "write input_register = 13"},
    {"a flag of the wrong kind", Line() + Tag("writable = 1\n"), "9:12", "true or false"},
    {"a number of the wrong kind", Line() + Tag("deadband = \"1\"\n"), "9:12", "a number"},
    // The [mqtt] table. Line() is lines 1 to 3, [mqtt] line 4, its ids 5 and 6.
    {"mqtt without its node id", Line() + "[mqtt]\ngroup_id = \"g\"\n", "4:1",
     "needs node_id: write node_id = \"edge1\""},
    {"an id that would change the topic", Line() + "[mqtt]\ngroup_id = \"plant/1\"\nnode_id = \"n\"\n", "5:12",
     "letters, digits"},
    {"an unknown mqtt key", Line() + Mqtt("brokerport = 1883\n"), "7:1", "write port = 1883"},
    {"an MQTT of no such version", Line() + Mqtt("version = \"4\"\n"), "7:11", "\"5\" or \"3.1.1\""},
    {"a password in the file", Line() + Mqtt("username = \"u\"\npassword = \"secret\"\n"), "8:12",
     "password_file = \"/etc/vidid/mqtt.password\""},
    {"a password without a user", Line() + Mqtt("password_env = \"PW\"\n"), "4:1",
     "write username = \"edge1\""},
    {"two sources of the password", Line() + Mqtt("username = \"u\"\npassword_file = \"p\"\npassword_env = \"PW\"\n"),
     "9:16", "exclude each other"},
    {"a certificate without its key", Line() + Mqtt("ca_file = \"ca\"\ncert_file = \"c\"\n"), "8:13",
     "both cert_file and key_file"},
    {"a certificate without TLS", Line() + Mqtt("cert_file = \"c\"\nkey_file = \"k\"\n"), "7:13",
     "give the broker's CA as well"},
    {"one file for buffer and state", Line() + Mqtt("state_file = \"s\"\nbuffer_file = \"s\"\n"), "8:15",
     "give each its own"},
    {"[[mqtt]] for [mqtt]", Line() + "[[mqtt]]\ngroup_id = \"g\"\n", "4:1", "write [mqtt] on a line"},
};

TEST(PlantFile, EachMistakeIsRefusedWithItsPlaceAndWhatToWrite) {
    for (const Mistake &m : kMistakes) {
        const Loaded loaded = ParsePlant(m.text, "p.toml", kDefaults);
        EXPECT_FALSE(loaded.plant) << m.name << ": the plant was taken";
        bool found = false;
        std::string all;
        for (const ConfigError &error : loaded.errors) {
            const std::string text = ErrorText("p.toml", error);
            all += "\n  " + text;
            const std::string place =
                std::to_string(error.place.line) + ":" + std::to_string(error.place.column);
            found = found || (place == m.place && text.find(m.says) != std::string::npos);
        }
        EXPECT_TRUE(found) << m.name << ": expected at " << m.place << " '" << m.says << "', got"
                           << all;
    }
}

TEST(PlantFile, TheMqttTableNamesTheNodeTheBrokerAndWhereTheSecretIs) {
    const std::string text = Line() + R"([mqtt]
group_id = "plant1"
node_id = "edge1"
host = "broker.example"
port = 8883
client_id = "edge-one"
keep_alive = "1min"
version = "3.1.1"
state_file = "/var/lib/vidid/edge1.bdseq"
primary_host = "scada1"
buffer_file = "/var/lib/vidid/edge1.buffer"
buffer_limit = 5000
ca_file = "ca.crt"
cert_file = "edge1.crt"
key_file = "edge1.key"
username = "edge1"
password_env = "MQTT_PW"
)";
    const Loaded loaded = ParsePlant(text, "p.toml", kDefaults);
    for (const ConfigError &error : loaded.errors) ADD_FAILURE() << ErrorText("p.toml", error);
    ASSERT_TRUE(loaded.plant && loaded.plant->mqtt);
    const MqttSettings &mqtt = *loaded.plant->mqtt;
    EXPECT_EQ(mqtt.groupId + "/" + mqtt.nodeId, "plant1/edge1");
    EXPECT_EQ(mqtt.host + ":" + std::to_string(mqtt.port), "broker.example:8883");
    EXPECT_EQ(mqtt.clientId, "edge-one");
    EXPECT_EQ(mqtt.keepAlive, std::chrono::seconds(60));
    EXPECT_FALSE(mqtt.version5);
    EXPECT_EQ(mqtt.stateFile, "/var/lib/vidid/edge1.bdseq");
    EXPECT_EQ(mqtt.primaryHost, "scada1");
    EXPECT_EQ(mqtt.bufferFile, "/var/lib/vidid/edge1.buffer");
    EXPECT_EQ(mqtt.bufferLimit, 5000U);
    EXPECT_EQ(mqtt.caFile + " " + mqtt.certFile + " " + mqtt.keyFile, "ca.crt edge1.crt edge1.key");
    EXPECT_EQ(mqtt.username, "edge1");
    EXPECT_EQ(mqtt.passwordEnv, "MQTT_PW");
    EXPECT_EQ(mqtt.place, (Place{4, 1}));

    // The least the table takes: its ids; the broker on this machine without
    // TLS, the files in the working folder, named after the node.
    const Loaded least = ParsePlant(Line() + Mqtt(""), "p.toml", kDefaults);
    ASSERT_TRUE(least.plant && least.plant->mqtt);
    const MqttSettings &plain = *least.plant->mqtt;
    EXPECT_EQ(plain.host + ":" + std::to_string(plain.port), "localhost:1883");
    EXPECT_TRUE(plain.version5);
    EXPECT_EQ(plain.stateFile + " " + plain.bufferFile, "n.bdseq n.buffer");
    EXPECT_FALSE(plain.primaryHost);
    EXPECT_TRUE(plain.caFile.empty() && plain.username.empty());
    EXPECT_FALSE(ParsePlant(Line(), "p.toml", kDefaults).plant->mqtt);
}

TEST(PlantFile, AllMistakesAreSaidInTheOrderOfTheFile) {
    const std::string text = Line("baud = 0\ncolour = 1\n") + Tag("bit = 2\n", "REAL");
    const Loaded loaded = ParsePlant(text, "p.toml", kDefaults);
    ASSERT_EQ(loaded.errors.size(), 3U);
    EXPECT_EQ(ErrorText("p.toml", loaded.errors[0]).substr(0, 11), "p.toml:4:8:");
    EXPECT_EQ(ErrorText("p.toml", loaded.errors[1]).substr(0, 11), "p.toml:5:1:");
    EXPECT_EQ(ErrorText("p.toml", loaded.errors[2]).substr(0, 12), "p.toml:10:8:");
}

TEST(PlantFile, TheExampleOfTheGuideIsAPlant) {
    std::ifstream in(std::string(VIDID_SOURCE_DIR) + "/docs/plant.md");
    std::string line;
    std::string example;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "```toml") {
            inside = true;
        } else if (inside && line == "```") {
            break;
        } else if (inside) {
            example += line + "\n";
        }
    }
    ASSERT_FALSE(example.empty()) << "docs/plant.md has no ```toml block";
    const Loaded loaded = ParsePlant(example, "plant.md", kDefaults);
    for (const ConfigError &error : loaded.errors) ADD_FAILURE() << ErrorText("plant.md", error);
    ASSERT_TRUE(loaded.plant);
    EXPECT_EQ(loaded.plant->lines.size(), 2U);
    EXPECT_EQ(loaded.plant->tags.size(), 5U);
}

// What --port ./line --baud 19200 --data-bits 7 --parity odd --stop-bits 1
// --timeout 400ms --channel 2 make of a line, and the file's line that says the same.
TEST(PlantFile, ALineOfTheFileIsTheOneLineTheOptionsMake) {
    const vidid::cli::ChannelSettings options{"./line", "./line", 40, {19200, 7, 0, 1}, 2};
    const Policy policy{false, std::nullopt, 1000ms};
    const Plant fromOptions = OneLinePlant(options, policy, 5);
    const Loaded fromFile = ParsePlant(
        "[[line]]\nname = \"a\"\nport = \"./line\"\nbaud = 19200\ndata_bits = 7\n"
        "parity = \"odd\"\nstop_bits = 1\ntimeout = \"400ms\"\nchannel = 2\nmax_age = \"1s\"\n"
        "unit_id = 5\n",
        "p.toml", kDefaults);
    ASSERT_TRUE(fromFile.plant);
    ASSERT_EQ(fromOptions.lines.size(), 1U);
    const vidid::cli::plant::Line &a = fromOptions.lines[0];
    const vidid::cli::plant::Line &b = fromFile.plant->lines[0];
    EXPECT_EQ(a.name, "./line");
    EXPECT_EQ(a.channel.port, b.channel.port);
    EXPECT_EQ(a.channel.given, b.channel.given);
    EXPECT_EQ(a.channel.timeout, b.channel.timeout);
    EXPECT_EQ(a.channel.channel, b.channel.channel);
    EXPECT_EQ(std::tie(a.channel.line.baud, a.channel.line.dataBits, a.channel.line.parity,
                       a.channel.line.stopBits),
              std::tie(b.channel.line.baud, b.channel.line.dataBits, b.channel.line.parity,
                       b.channel.line.stopBits));
    EXPECT_EQ(a.policy, b.policy);
    EXPECT_EQ(a.unitId, b.unitId);
    EXPECT_TRUE(fromOptions.tags.empty());
    EXPECT_TRUE(fromOptions.file.empty());
}

TEST(PlantFile, OnlyARegularFileOfAtMost1MiBIsRead) {
    vidid::host::WorkingFolder folder("vidid-plant");
    ASSERT_FALSE(folder.path().empty());
    const std::string good = folder.path() + "/plant.toml";
    std::ofstream(good) << Line();
    const Loaded loaded = LoadPlant(good, kDefaults);
    EXPECT_TRUE(loaded.plant) << (loaded.errors.empty() ? "" : loaded.errors[0].message);
    EXPECT_EQ(loaded.plant->file, good);

    const std::string large = folder.path() + "/large.toml";
    std::ofstream(large) << Line() << std::string(1 << 20, '#');
    const std::string fifo = folder.path() + "/fifo.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char *says;
    } cases[] = {{folder.path() + "/none.toml", "no such file"},
                 {folder.path(), "no regular file"},
                 {fifo, "no regular file"},
                 {large, "1 MiB at most"}};
    for (const auto &c : cases) {
        const Loaded refused = LoadPlant(c.path, kDefaults);
        EXPECT_FALSE(refused.plant) << c.path;
        ASSERT_EQ(refused.errors.size(), 1U) << c.path;
        const std::string text = ErrorText(c.path, refused.errors[0]);
        EXPECT_EQ(text.rfind(c.path + ": cannot read the plant file: ", 0), 0U) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

}  // namespace
