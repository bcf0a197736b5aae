// SPDX-License-Identifier: MIT
// The edge node's pieces without a broker, as tables: ids and metric names,
// values against their kinds, what the payloads hold (read back with the
// node's own message classes), the session's order of messages, and the
// state file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gateway/mqtt/bdseq_file.h"
#include "gateway/mqtt/forward_buffer.h"
#include "gateway/mqtt/payloads.h"
#include "gateway/mqtt/primary_host.h"
#include "gateway/mqtt/session.h"
#include "gateway/mqtt/sparkplug_b.pb.h"
#include "gateway/mqtt/topics.h"

namespace {

namespace mqtt = vidid::cli::gateway::mqtt;
using mqtt::Quality;
using mqtt::ValueKind;
using Payload = vidid::sparkplug::Payload;

// One fixed time for reads and messages, with odd milliseconds so that a timestamp cut to whole
// seconds would show.
const mqtt::SystemTime kRead{std::chrono::milliseconds(1700000000123)};

// Uses EXPECT because a gtest ASSERT can't leave a function that returns a value; after a failed
// parse the caller goes on with whatever was read.
Payload Decode(const std::string &bytes) {
    Payload payload;
    EXPECT_TRUE(payload.ParseFromString(bytes));
    return payload;
}

// The separator / and the MQTT wildcards + and # would alter a topic's levels or meaning. The byte
// cases are malformed UTF-8: \xC3 lacks its second byte, \xC0\xAF is an overlong form of /, and
// \xED\xA0\x80 encodes a surrogate.
TEST(MqttTopics, IdsThatWouldChangeATopicAreRefused) {
    struct Case {
        const char *id;
        bool valid;
    };
    for (const Case &c :
         {Case{"Plant 1", true}, Case{"Ofen-Linie_2", true}, Case{"Kühlung", true}, Case{"", false},
          Case{"a/b", false}, Case{"a+", false}, Case{"#", false}, Case{"tab\there", false},
          Case{"\xC3", false}, Case{"\xC0\xAF", false}, Case{"\xED\xA0\x80", false}}) {
        std::string error;
        EXPECT_EQ(mqtt::ValidId(c.id, error), c.valid) << c.id << ": " << error;
        // An error text is present exactly when the id is refused, so callers can show it as it
        // is.
        EXPECT_EQ(error.empty(), c.valid) << c.id;
    }
    const mqtt::NodeId id{"Plant", "Edge1"};
    EXPECT_EQ(mqtt::NodeTopic(id, "NBIRTH"), "spBv1.0/Plant/NBIRTH/Edge1");
    EXPECT_EQ(mqtt::DeviceTopic(id, "DDATA", "line1"), "spBv1.0/Plant/DDATA/Edge1/line1");
    // Classify compares the whole prefix with this node's own group and id. A command for Edge2 is
    // therefore kOther, and so is a DCMD whose device level is empty.
    EXPECT_EQ(mqtt::Classify(id, "spBv1.0/Plant/NCMD/Edge1").kind,
              mqtt::Addressed::Kind::kNodeCommand);
    EXPECT_EQ(mqtt::Classify(id, "spBv1.0/Plant/DCMD/Edge1/line1").device, "line1");
    EXPECT_EQ(mqtt::Classify(id, "spBv1.0/Plant/NCMD/Edge2").kind, mqtt::Addressed::Kind::kOther);
    EXPECT_EQ(mqtt::Classify(id, "spBv1.0/Plant/DCMD/Edge1/").kind, mqtt::Addressed::Kind::kOther);
}

// A value fits when its variant alternative matches the kind and its number lies in the kind's
// range. Nothing is converted: a signed 1 is refused for UInt16 although the number itself would
// fit.
TEST(MqttPayloads, EachKindHasOneDatatypeAndItsRange) {
    struct Case {
        const char *name;
        ValueKind kind;
        mqtt::Value value;
        bool fits;
    };
    for (const Case &c : {
             Case{"bool", ValueKind::kBoolean, true, true},
             Case{"int16 low", ValueKind::kInt16, std::int32_t{-32768}, true},
             Case{"int16 past", ValueKind::kInt16, std::int32_t{32768}, false},
             Case{"uint16 top", ValueKind::kUInt16, std::uint32_t{65535}, true},
             Case{"uint16 past", ValueKind::kUInt16, std::uint32_t{65536}, false},
             Case{"uint16 given signed", ValueKind::kUInt16, std::int32_t{1}, false},
             Case{"int32", ValueKind::kInt32, std::int32_t{-70000}, true},
             Case{"uint32", ValueKind::kUInt32, std::uint32_t{4000000000}, true},
             Case{"float", ValueKind::kFloat, 2.5F, true},
             Case{"float given bool", ValueKind::kFloat, false, false},
             Case{"string", ValueKind::kString, std::string("Grün"), true},
             Case{"string not UTF-8", ValueKind::kString, std::string("\xFF"), false},
         }) {
        EXPECT_EQ(mqtt::Fits(c.kind, c.value), c.fits) << c.name;
    }
    // These numbers are Sparkplug's datatype codes and go over the wire, so hosts decode by them;
    // they can't be renumbered along with the enum.
    EXPECT_EQ(mqtt::DatatypeOf(ValueKind::kBoolean), 11U);
    EXPECT_EQ(mqtt::DatatypeOf(ValueKind::kInt16), 2U);
    EXPECT_EQ(mqtt::DatatypeOf(ValueKind::kUInt16), 6U);
    EXPECT_EQ(mqtt::DatatypeOf(ValueKind::kInt32), 3U);
    EXPECT_EQ(mqtt::DatatypeOf(ValueKind::kUInt32), 7U);
    EXPECT_EQ(mqtt::DatatypeOf(ValueKind::kFloat), 9U);
    EXPECT_EQ(mqtt::DatatypeOf(ValueKind::kString), 12U);
    // Dots in a tag name become slashes, which Sparkplug hosts show as folders.
    EXPECT_EQ(mqtt::MetricName("Tank.Level.Max"), "Tank/Level/Max");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Same decides whether a reading counts as a change. For floats == would answer both cases the
    // other way round: NaN differs from itself under ==, which would send a message in each cycle,
    // and 0.0 equals -0.0.
    EXPECT_TRUE(mqtt::Same(mqtt::Value{nan}, mqtt::Value{nan})) << "a NaN read again is no change";
    EXPECT_FALSE(mqtt::Same(mqtt::Value{0.0F}, mqtt::Value{-0.0F}));
    // Having no value is a state of its own and differs from false.
    EXPECT_FALSE(mqtt::Same(std::nullopt, mqtt::Value{false}));
}

TEST(MqttPayloads, ABirthCarriesDatatypeUnitQualityAndTheTimeOfTheRead) {
    const mqtt::DeviceDefinition device{
        "line1", {{"Motor.Speed", ValueKind::kInt16, "rpm"}, {"Full", ValueKind::kBoolean, ""}}};
    // Readings are matched to the device's metrics by position, so both lists have the same length
    // and order.
    const std::vector<mqtt::Reading> readings{{std::int32_t{-2}, Quality::kStale, kRead},
                                              {std::nullopt, Quality::kBad, kRead}};
    const Payload birth = Decode(mqtt::DeviceBirth(device, readings, 7, kRead));
    EXPECT_EQ(birth.seq(), 7U);
    ASSERT_EQ(birth.metrics_size(), 2);
    const Payload::Metric &speed = birth.metrics(0);
    EXPECT_EQ(speed.name(), "Motor/Speed");
    EXPECT_EQ(speed.datatype(), 2U);
    EXPECT_EQ(speed.int_value(), 0xFFFFFFFEU) << "an Int16 of -2, in two's complement over 32 bits";
    EXPECT_EQ(speed.timestamp(), 1700000000123U);
    ASSERT_EQ(speed.properties().keys_size(), 2);
    EXPECT_EQ(speed.properties().keys(0), "Quality");
    // The quality property is an Int32, type 3, and 500 is the code for stale.
    EXPECT_EQ(speed.properties().values(0).type(), 3U);
    EXPECT_EQ(speed.properties().values(0).int_value(), 500U);
    EXPECT_EQ(speed.properties().keys(1), "engUnit");
    EXPECT_EQ(speed.properties().values(1).string_value(), "rpm");
    // A metric without a value still appears in the birth, marked null and with its value field
    // unset, so that hosts learn its name and datatype.
    EXPECT_TRUE(birth.metrics(1).is_null());
    EXPECT_EQ(birth.metrics(1).value_case(), Payload::Metric::VALUE_NOT_SET);
    EXPECT_EQ(birth.metrics(1).properties().keys_size(), 1) << "no unit, no engUnit";

    // Holds indexes into the device's metrics, while readings stays the full list; index 1 picks
    // "Full". The datatype is left out of data messages because the birth has already given it.
    const std::vector<std::uint32_t> changed{1};
    const Payload data = Decode(mqtt::DeviceData(device, changed, readings, 8, kRead));
    ASSERT_EQ(data.metrics_size(), 1);
    EXPECT_FALSE(data.metrics(0).has_datatype());
    EXPECT_EQ(data.metrics(0).name(), "Full");

    // The death carries the bdSeq, here 255, as an Int64 metric with which a host pairs it with
    // its birth. It stands outside the seq count, so it has no seq.
    const Payload death = Decode(mqtt::NodeDeath(255, kRead));
    EXPECT_FALSE(death.has_seq());
    ASSERT_EQ(death.metrics_size(), 1);
    EXPECT_EQ(death.metrics(0).long_value(), 255U);
    EXPECT_EQ(death.metrics(0).datatype(), 4U);
}

// A DCMD value against each kind's datatype, value field and range, as the
// payload a host sends decodes.
TEST(MqttPayloads, ACommandValueMustBeOfTheMetricsKindAndRange) {
    using Field = mqtt::CommandMetric::Field;
    struct Case {
        const char *name;
        ValueKind kind;
        mqtt::CommandMetric metric;
        std::optional<mqtt::Value> expected;  // none: refused
    };
    // Protobuf's integer fields are unsigned here, so a negative number arrives as two's
    // complement and its sign depends on the field's width. 0x80000000 in the 32-bit field is
    // -2^31, but 2^31 in the 64-bit field is positive and past Int32's range.
    const auto integer = [](Field field, std::uint64_t value) {
        mqtt::CommandMetric metric;
        metric.field = field;
        metric.integer = value;
        return metric;
    };
    // A datatype sent along must agree with the metric's kind: 5 would fit a UInt16, yet it is
    // refused there because the command claims Int32. The other cases leave the datatype unset,
    // which is accepted.
    mqtt::CommandMetric typed = integer(Field::kInt, 5);
    typed.datatype = mqtt::kInt32;
    mqtt::CommandMetric real;
    real.field = Field::kFloat;
    // 1.5 is exact in binary, so the comparison with 1.5F needs no tolerance.
    real.real = 1.5;
    mqtt::CommandMetric text;
    text.field = Field::kString;
    text.text = "\xC0\xAF";
    for (const Case &c : {
             Case{"Int16 -2 over 32 bits", ValueKind::kInt16, integer(Field::kInt, 0xFFFFFFFEU),
                  std::int32_t{-2}},
             Case{"Int16 -2 in long_value", ValueKind::kInt16,
                  integer(Field::kLong, 0xFFFFFFFFFFFFFFFEULL), std::int32_t{-2}},
             Case{"Int16 40000", ValueKind::kInt16, integer(Field::kInt, 40000), std::nullopt},
             Case{"UInt16 65535", ValueKind::kUInt16, integer(Field::kInt, 65535), std::uint32_t{65535}},
             Case{"UInt16 65536", ValueKind::kUInt16, integer(Field::kInt, 65536), std::nullopt},
             Case{"UInt32 in long_value", ValueKind::kUInt32, integer(Field::kLong, 4000000000U),
                  std::uint32_t{4000000000U}},
             Case{"UInt32 2^32", ValueKind::kUInt32, integer(Field::kLong, 1ULL << 32), std::nullopt},
             Case{"Int32 -2^31", ValueKind::kInt32, integer(Field::kInt, 0x80000000U),
                  std::int32_t{std::numeric_limits<std::int32_t>::min()}},
             Case{"Int32 2^31 in long_value", ValueKind::kInt32, integer(Field::kLong, 1ULL << 31),
                  std::nullopt},
             Case{"UInt16 claiming Int32", ValueKind::kUInt16, typed, std::nullopt},
             Case{"Int32 claiming Int32", ValueKind::kInt32, typed, std::int32_t{5}},
             Case{"Float", ValueKind::kFloat, real, 1.5F},
             Case{"Boolean from a float", ValueKind::kBoolean, real, std::nullopt},
             Case{"UInt16 from a float", ValueKind::kUInt16, real, std::nullopt},
             Case{"String not UTF-8", ValueKind::kString, text, std::nullopt},
             Case{"no value", ValueKind::kBoolean, integer(Field::kNull, 0), std::nullopt},
         }) {
        mqtt::Value value;
        std::string why;
        const bool taken = mqtt::CommandValue(c.kind, c.metric, value, why);
        EXPECT_EQ(taken, c.expected.has_value()) << c.name << ": " << why;
        // Tests expected as well, because after a wrongly accepted value there is nothing to
        // dereference.
        if (taken && c.expected) {
            EXPECT_EQ(value, *c.expected) << c.name;
        }
        if (!taken) {
            EXPECT_FALSE(why.empty()) << c.name;
        }
    }
}

// A session with two devices of two metrics each, and the messages it gave.
class TwoDevices : public ::testing::Test {
protected:
    // Both devices start offline; a test brings them online itself. Metrics are addressed by index
    // within their device, so B is metric 1 of device 0 and D metric 1 of device 1.
    TwoDevices()
        : session_({"Plant", "Edge1"},
                   {{"line1", {{"A", ValueKind::kUInt16, ""}, {"B", ValueKind::kFloat, ""}}},
                    {"line2", {{"C", ValueKind::kBoolean, ""}, {"D", ValueKind::kString, ""}}}},
                   [this](const std::string &text) { said_.push_back(text); }) {}

    // Appends to out_ without clearing it, as Cycle does, so messages of several calls pile up in
    // order until Taken collects them.
    bool Online(std::size_t device, std::vector<mqtt::Sample> samples) {
        return session_.Online(device, samples, kRead, out_, error_);
    }
    bool Cycle(std::size_t device, std::vector<mqtt::Sample> samples) {
        return session_.Cycle(device, samples, kRead, out_, error_);
    }
    // The topics' message types and seqs since the last call.
    std::vector<std::string> Taken() {
        std::vector<std::string> taken;
        for (const mqtt::Message &message : out_) {
            const Payload payload = Decode(message.payload);
            // The prefix "spBv1.0/" is 8 characters long, so the search starts at the group id and
            // finds the slash after it. "spBv1.0/Plant/DDATA/Edge1/line1" with seq 3 becomes
            // "DDATA/Edge1/line1 3".
            taken.push_back(message.topic.substr(message.topic.find('/', 8) + 1) +
                            (payload.has_seq() ? " " + std::to_string(payload.seq()) : ""));
        }
        // Emptying the list makes the next check see just the messages given after this one. A
        // test that wants to look into a payload has to do so before calling Taken.
        out_.clear();
        return taken;
    }
    // Begin returns its messages instead of appending them; moving them into out_ keeps them in
    // order with those of Online and Cycle.
    void Begin(std::uint8_t bdSeq) {
        for (mqtt::Message &message : session_.Begin(bdSeq, kRead))
            out_.push_back(std::move(message));
    }

    mqtt::Session session_;
    std::vector<mqtt::Message> out_;
    std::vector<std::string> said_;
    std::string error_;
};

// The read time is the same throughout, so in these tests a change is a change of value or
// quality.
mqtt::Sample S(std::uint32_t metric, mqtt::Value value, Quality quality = Quality::kGood) {
    return {metric, std::move(value), quality, kRead};
}

TEST_F(TwoDevices, BirthsComeFirstAndOnlyChangesFollowWithSeqOverEveryMessage) {
    // Going online without a session succeeds and stores the readings; the birth is put off until
    // Begin.
    ASSERT_TRUE(Online(0, {S(0, std::uint32_t{1}), S(1, 1.0F)})) << error_;
    ASSERT_TRUE(Cycle(0, {S(0, std::uint32_t{2})})) << "a cycle before the session only updates";
    EXPECT_TRUE(Taken().empty());
    Begin(9);
    // The NBIRTH takes seq 0 and births of devices already online follow it. line2 has not been
    // online yet, so it gets none here.
    EXPECT_EQ(Taken(), (std::vector<std::string>{"NBIRTH/Edge1 0", "DBIRTH/Edge1/line1 1"}));
    ASSERT_TRUE(Online(1, {S(0, true), S(1, std::string("x"))}));
    // The cycle before the session had raised A from 1 to 2, and the birth carried that 2. Sending
    // 2 and 1.0 again is no change and uses up no seq.
    ASSERT_TRUE(Cycle(0, {S(0, std::uint32_t{2}), S(1, 1.0F)})) << "what the birth carried";
    // The value is the same and the quality alone differs, which is enough for a DDATA.
    ASSERT_TRUE(Cycle(0, {S(1, 1.0F, Quality::kStale)}));
    ASSERT_TRUE(session_.Lost(1, kRead, out_, error_));
    // Losing a device twice succeeds but gives no second DDEATH, so a caller may report the same
    // loss again. A cycle for the lost device is refused until it comes online anew.
    ASSERT_TRUE(session_.Lost(1, kRead, out_, error_));
    EXPECT_FALSE(Cycle(1, {S(0, false)}));
    EXPECT_EQ(Taken(), (std::vector<std::string>{"DBIRTH/Edge1/line2 2", "DDATA/Edge1/line1 3",
                                                 "DDEATH/Edge1/line2 4"}));
    // A was 2, so the first 0 is a change, and after it 1 and 0 alternate: 300 cycles give 300
    // messages. The last seq used was 4, so message i has seq 5 + i; index 250 reaches 255, and
    // index 251 wraps to 0 because seq runs over one byte.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(Cycle(0, {S(0, static_cast<std::uint32_t>(i % 2))}));
    const std::vector<std::string> taken = Taken();
    ASSERT_EQ(taken.size(), 300U);
    EXPECT_EQ(taken[250], "DDATA/Edge1/line1 255");
    EXPECT_EQ(taken[251], "DDATA/Edge1/line1 0");
    // A rebirth: NBIRTH with seq 0 and the same bdSeq, then the online devices.
    for (mqtt::Message &message :
         session_.Command("spBv1.0/Plant/NCMD/Edge1", mqtt::NodeBirth(0, kRead), kRead).messages) {
        out_.push_back(std::move(message));
    }
    // The node's own birth served as the command's payload, since it holds the rebirth metric with
    // the value false.
    EXPECT_TRUE(Taken().empty()) << "Node Control/Rebirth false asks for nothing";
    Payload rebirth;
    Payload::Metric &metric = *rebirth.add_metrics();
    metric.set_name("Node Control/Rebirth");
    metric.set_boolean_value(true);
    for (mqtt::Message &message :
         session_.Command("spBv1.0/Plant/NCMD/Edge1", rebirth.SerializeAsString(), kRead).messages) {
        out_.push_back(std::move(message));
    }
    ASSERT_EQ(out_.size(), 2U);
    // The bdSeq is the first metric of the NBIRTH and stays at 9, because the connection and its
    // registered death are still the same. A new number would leave that death without its birth.
    EXPECT_EQ(Decode(out_[0].payload).metrics(0).long_value(), 9U);
    // seq starts again at 0, and line2 is left out because it was lost before.
    EXPECT_EQ(Taken(), (std::vector<std::string>{"NBIRTH/Edge1 0", "DBIRTH/Edge1/line1 1"}));
    // After End a cycle still succeeds and updates the stored reading; without a buffer it simply
    // gives no message.
    session_.End();
    ASSERT_TRUE(Cycle(0, {S(0, std::uint32_t{7})}));
    EXPECT_TRUE(Taken().empty()) << "nothing goes out between sessions";
}

TEST_F(TwoDevices, ARefusedCallChangesNothing) {
    Begin(0);
    ASSERT_TRUE(Online(0, {S(0, std::uint32_t{1}), S(1, 1.0F)}));
    // Throws away the births, so that an empty result below means the refused calls sent nothing.
    Taken();
    struct Case {
        const char *name;
        std::size_t device;
        std::vector<mqtt::Sample> samples;
        const char *error;
    };
    // Where two samples are given, the first is valid in itself. A cycle that stored samples while
    // still checking the rest would keep the 5 from a call it then refuses.
    for (const Case &c : {
             Case{"no such device", 2, {}, "there is no device 2"},
             Case{"no such metric", 0, {S(2, true)}, "has no metric 2"},
             Case{"twice", 0, {S(0, std::uint32_t{5}), S(0, std::uint32_t{6})}, "comes twice"},
             Case{"wrong kind",
                  0,
                  {S(0, std::uint32_t{5}), S(1, std::string("x"))},
                  "not of its kind"},
         }) {
        // Clears the text of the case before, which could otherwise satisfy the search below.
        error_.clear();
        EXPECT_FALSE(Cycle(c.device, c.samples)) << c.name;
        EXPECT_NE(error_.find(c.error), std::string::npos) << c.name << ": " << error_;
    }
    // A birth has to describe the device in full, so going online needs a sample for both metrics,
    // whereas a cycle may bring a part of them.
    EXPECT_FALSE(Online(1, {S(0, true)})) << "online with one of its two metrics";
    EXPECT_TRUE(Taken().empty());
    // Repeats the readings from the birth. Had a refused cycle stored its 5, this 1 would count as
    // a change and a DDATA would come out.
    ASSERT_TRUE(Cycle(0, {S(0, std::uint32_t{1}), S(1, 1.0F)}));
    EXPECT_TRUE(Taken().empty()) << "the refused cycles stored nothing";
}

TEST(MqttSession, AConfigurationThatWouldConfuseHostsIsRefused) {
    using Devices = std::vector<mqtt::DeviceDefinition>;
    struct Case {
        const char *name;
        mqtt::NodeId id;
        Devices devices;
        const char *error;
    };
    const mqtt::MetricDefinition a{"A", ValueKind::kBoolean, ""};
    // Names are compared as they go out: "x.y" and "x/y" both become "x/y" and would be one metric
    // to a host. "x..y" becomes "x//y", with a folder that has no name.
    for (const Case &c : {
             Case{"group", {"a/b", "n"}, {}, "group id"},
             Case{"node", {"g", ""}, {}, "edge node id"},
             Case{"device", {"g", "n"}, {{"l+", {a}}}, "device id"},
             Case{"two devices", {"g", "n"}, {{"l", {a}}, {"l", {a}}}, "two devices"},
             Case{"one metric twice",
                  {"g", "n"},
                  {{"l", {{"x.y", ValueKind::kBoolean, ""}, {"x/y", ValueKind::kFloat, ""}}}},
                  "two tags"},
             Case{"empty folder",
                  {"g", "n"},
                  {{"l", {{"x..y", ValueKind::kBoolean, ""}}}},
                  "empty folder"},
         }) {
        std::string error;
        // Check is static, so a configuration can be tried before a session is built from it.
        EXPECT_FALSE(mqtt::Session::Check(c.id, c.devices, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

TEST(MqttBdSeqFile, HoldsTheLastBdSeqAndRefusesAnythingElse) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vidid-bdseq-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const mqtt::BdSeqFile file((folder / "state").string());
    // Starts with a number so that Load has to reset it; a missing file is no error but means that
    // no bdSeq was used yet.
    std::optional<std::uint8_t> last = 3;
    std::string error;
    ASSERT_TRUE(file.Load(last, error)) << error;
    EXPECT_FALSE(last.has_value()) << "no file yet";
    // Without an earlier number the count starts at 0, and after 255 it wraps to 0, as the bdSeq
    // has one byte.
    EXPECT_EQ(mqtt::BdSeqFile::Next(last), 0);
    EXPECT_EQ(mqtt::BdSeqFile::Next(254), 255);
    EXPECT_EQ(mqtt::BdSeqFile::Next(255), 0);
    ASSERT_TRUE(file.Store(255, error)) << error;
    ASSERT_TRUE(file.Load(last, error)) << error;
    EXPECT_EQ(last, 255);
    // Counts the folder's entries: the state file should be the one thing in it, so a temporary
    // file left by Store would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
        << "nothing is left beside the file";
    // Of these only "12" is read, which shows that the final newline may be missing. The rest are
    // past a byte, empty, followed by a second newline, not a number, or padded with zeros.
    for (const char *contents : {"256\n", "", "12", "1\n\n", "x\n", "0012\n"}) {
        // The stream is a temporary that closes at the end of the statement, so the contents are
        // on file before Load reads them.
        std::ofstream(folder / "state", std::ios::trunc) << contents;
        EXPECT_EQ(file.Load(last, error), std::string(contents) == "12") << '"' << contents << '"';
    }
    // Store does not create a missing folder; it fails, and the error names the path.
    EXPECT_FALSE(mqtt::BdSeqFile((folder / "none" / "state").string()).Store(1, error));
    EXPECT_NE(error.find("none"), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

TEST(MqttPrimaryHost, AStateIsReadStrictlyAndAnOlderOneIsIgnored) {
    struct Case {
        const char *payload;
        bool read;
        bool online;
        std::uint64_t timestamp;
    };
    // Both members are required, online as a real boolean and timestamp as a non-negative integer
    // within 64 bits. Other members are passed over, even a string with escaped quotes or a number
    // with an exponent, but text after the closing brace spoils the whole.
    for (const Case &c : {
             Case{R"({"online": true, "timestamp": 1700000000000})", true, true, 1700000000000},
             Case{R"( {"timestamp":5,"online":false,"extra":[1]} )", false, false, 0},
             Case{R"({"timestamp":5,"online":false,"note":"a \"quoted\" word","n":-1.5e3})", true,
                  false, 5},
             Case{R"({"online": "yes", "timestamp": 5})", false, false, 0},
             Case{R"({"online": true})", false, false, 0},
             Case{R"({"online": true, "timestamp": -5})", false, false, 0},
             Case{R"({"online": true, "timestamp": 99999999999999999999})", false, false, 0},
             Case{R"({"online": true, "timestamp": 5} x)", false, false, 0},
             Case{"ONLINE", false, false, 0},
             Case{"", false, false, 0},
         }) {
        mqtt::HostState state;
        std::string why;
        EXPECT_EQ(mqtt::ReadHostState(c.payload, state, why), c.read) << c.payload << ": " << why;
        // The state is compared after a successful read alone; the last two columns mean nothing
        // for a refused payload.
        if (c.read) {
            EXPECT_EQ((std::pair{state.online, state.timestamp}), (std::pair{c.online, c.timestamp}));
        }
    }
    mqtt::PrimaryHost host("scada");
    EXPECT_EQ(host.Topic(), "spBv1.0/STATE/scada");
    using Verdict = mqtt::PrimaryHost::Verdict;
    struct Step {
        const char *payload;
        Verdict verdict;
        bool online;
    };
    std::string why;
    // The steps share one host, so their order matters. The online STATE of 1000 sets the mark:
    // 999 is stale and leaves the host online, while an offline STATE of exactly 1000 still
    // counts, since a host's death may carry the timestamp of its birth.
    for (const Step &step : {
             Step{R"({"online": false, "timestamp": 100})", Verdict::kOffline, false},
             Step{R"({"online": true, "timestamp": 1000})", Verdict::kOnline, true},
             Step{R"({"online": false, "timestamp": 999})", Verdict::kStale, true},
             Step{R"({"online": false, "timestamp": 1000})", Verdict::kOffline, false},
             Step{R"({"online": true, "timestamp": 500})", Verdict::kStale, false},
             Step{"not json", Verdict::kUnreadable, false},
             Step{R"({"online": true, "timestamp": 2000})", Verdict::kOnline, true},
         }) {
        // Stale and unreadable payloads leave online() as it was before them.
        EXPECT_EQ(host.Observe(step.payload, why), step.verdict) << step.payload;
        EXPECT_EQ(host.online(), step.online) << step.payload;
    }
    // Forget drops the online flag but keeps the mark, by now 2000, so 1500 comes too late.
    host.Forget();
    EXPECT_FALSE(host.online());
    EXPECT_EQ(host.Observe(R"({"online": true, "timestamp": 1500})", why), Verdict::kStale)
        << "a new connection still ignores what is older than the last online STATE";
}

// A buffer file in a folder of its own, removed at the end.
class BufferFile : public ::testing::Test {
protected:
    // The folder is named after the process and the running test, so neither parallel runs nor
    // neighbouring tests share a buffer file.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vidid-buffer-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    // Runs after the test body has ended, when the buffers it held in local variables are closed.
    void TearDown() override { std::filesystem::remove_all(folder_); }
    // The path is the same at each call, which lets a test reopen what it wrote. The earlier
    // buffer has to be closed first, as a file in use is refused; hence the inner blocks in the
    // tests below.
    std::unique_ptr<mqtt::ForwardBuffer> Open(std::uint64_t limit) {
        std::string error;
        std::unique_ptr<mqtt::ForwardBuffer> buffer =
            mqtt::ForwardBuffer::Open((folder_ / "edge.buffer").string(), limit, error);
        EXPECT_TRUE(buffer) << error;
        return buffer;
    }
    // The two zeros are the id and cycle, which the buffer assigns when it stores the row. The
    // quality is stale, so one that fell back to good on the way would be noticed.
    static mqtt::StoredChange Change(std::string metric, ValueKind kind, std::optional<mqtt::Value> value) {
        return {0, 0, "line1", std::move(metric), kind, {std::move(value), Quality::kStale, kRead}};
    }
    static std::vector<mqtt::StoredChange> All(mqtt::ForwardBuffer &buffer) {
        std::vector<mqtt::StoredChange> rows;
        std::string error;
        // Asks for line1 alone and for up to 1000 rows, more than these tests store, so the answer
        // is the device's full backlog, oldest first.
        EXPECT_TRUE(buffer.Oldest("line1", 0, 1000, rows, error)) << error;
        return rows;
    }

    std::filesystem::path folder_;
};

TEST_F(BufferFile, KeepsEveryKindExactlyAcrossAReopenInOrder) {
    // Picks values that a careless store would alter: the lowest Int16, the highest UInt32, NaN,
    // negative zero and a missing value. The string is given its length 5 because it holds a zero
    // byte, at which a plain literal would end.
    std::vector<mqtt::StoredChange> cycle = {
        Change("Full", ValueKind::kBoolean, true),
        Change("Speed", ValueKind::kInt16, std::int32_t{-32768}),
        Change("Total", ValueKind::kUInt32, std::uint32_t{4294967295U}),
        Change("Level", ValueKind::kFloat, std::numeric_limits<float>::quiet_NaN()),
        Change("Zero", ValueKind::kFloat, -0.0F),
        Change("Recipe", ValueKind::kString, std::string("Bl\0ue", 5)),
        Change("Lost", ValueKind::kUInt16, std::nullopt),
    };
    std::uint64_t dropped = 0;
    std::string error;
    {
        std::unique_ptr<mqtt::ForwardBuffer> buffer = Open(100);
        ASSERT_TRUE(buffer->Append(cycle, dropped, error)) << error;
        std::vector<mqtt::StoredChange> second = {Change("Full", ValueKind::kBoolean, false)};
        ASSERT_TRUE(buffer->Append(second, dropped, error)) << error;
    }
    std::unique_ptr<mqtt::ForwardBuffer> buffer = Open(100);
    EXPECT_EQ(buffer->size(), 8U);
    const std::vector<mqtt::StoredChange> rows = All(*buffer);
    ASSERT_EQ(rows.size(), 8U);
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        EXPECT_EQ(rows[i].metric, cycle[i].metric);
        EXPECT_EQ(rows[i].kind, cycle[i].kind);
        // Same is needed for the NaN, which == would report as different from itself.
        EXPECT_TRUE(mqtt::Same(rows[i].reading.value, cycle[i].reading.value)) << cycle[i].metric;
        EXPECT_EQ(rows[i].reading.quality, Quality::kStale);
        EXPECT_EQ(rows[i].reading.readAt, kRead);
        // One Append is one cycle, and its rows share a number by which a replay can group them
        // again. The later Append below gets another one.
        EXPECT_EQ(rows[i].cycle, rows[0].cycle) << "one cycle";
        if (i > 0) {
            // Rising ids are what keeps the order of storing across the reopen.
            EXPECT_GT(rows[i].id, rows[i - 1].id);
        }
    }
    EXPECT_NE(rows[7].cycle, rows[0].cycle);
    // Rows are removed by id. Without the first two, the third change, "Total", becomes the
    // oldest.
    const std::vector<std::int64_t> sent{rows[0].id, rows[1].id};
    ASSERT_TRUE(buffer->Remove(sent, error)) << error;
    EXPECT_EQ(buffer->size(), 6U);
    EXPECT_EQ(All(*buffer).front().metric, "Total");
}

TEST_F(BufferFile, DropsTheOldestPastItsLimitAndCountsThemForGood) {
    std::string error;
    std::uint64_t dropped = 0;
    {
        std::unique_ptr<mqtt::ForwardBuffer> buffer = Open(3);
        for (std::uint32_t i = 0; i < 5; ++i) {
            std::vector<mqtt::StoredChange> one = {Change("Count", ValueKind::kUInt16, i)};
            ASSERT_TRUE(buffer->Append(one, dropped, error)) << error;
            // Append reports what this call dropped, not a running total: with a limit of 3 the
            // fourth and fifth calls drop one row each.
            EXPECT_EQ(dropped, i < 3 ? 0U : 1U) << i;
        }
        // Five changes in one cycle exceed the limit by themselves, so the limit cuts through a
        // cycle and the last three, M12 to M14, remain.
        std::vector<mqtt::StoredChange> wide;
        for (std::uint32_t i = 10; i < 15; ++i) wide.push_back(Change("M" + std::to_string(i), ValueKind::kUInt16, i));
        ASSERT_TRUE(buffer->Append(wide, dropped, error)) << error;
        EXPECT_EQ(dropped, 5U) << "the three old ones and the cycle's first two";
        // The buffer's own count adds up: 2 from the single changes and 5 from the wide cycle.
        EXPECT_EQ(buffer->dropped(), 7U);
    }
    std::unique_ptr<mqtt::ForwardBuffer> buffer = Open(3);
    EXPECT_EQ(buffer->dropped(), 7U) << "the count outlives a restart";
    std::vector<std::string> names;
    for (const mqtt::StoredChange &row : All(*buffer)) names.push_back(row.metric);
    EXPECT_EQ(names, (std::vector<std::string>{"M12", "M13", "M14"}));
    std::uint64_t removed = 0;
    const std::vector<std::string> others{"line2"};
    // The list names the devices to keep. line1 is not on it, so its three rows go and the buffer
    // is empty.
    ASSERT_TRUE(buffer->KeepDevices(others, removed, error)) << error;
    EXPECT_EQ((std::pair{removed, buffer->size()}), (std::pair{std::uint64_t{3}, std::uint64_t{0}}));
    std::string refused;
    // The buffer opened above is still alive here and holds the file.
    EXPECT_FALSE(mqtt::ForwardBuffer::Open((folder_ / "edge.buffer").string(), 3, refused))
        << "a second node on the same file";
    EXPECT_NE(refused.find("edge.buffer"), std::string::npos) << refused;
}

TEST_F(BufferFile, ChangesWithoutASessionFollowTheNextBirthsAsHistoricalOncePerCycle) {
    std::unique_ptr<mqtt::ForwardBuffer> buffer = Open(100);
    std::uint64_t dropped = 0;
    std::string error;
    // A row from a configuration in which B was a UInt16: not sent, dropped.
    std::vector<mqtt::StoredChange> old = {Change("B", ValueKind::kUInt16, std::uint32_t{3})};
    // Stored first, so this row is the oldest and the replay meets it before the others.
    ASSERT_TRUE(buffer->Append(old, dropped, error)) << error;
    std::vector<std::string> said;
    mqtt::Session session({"Plant", "Edge1"},
                          {{"line1", {{"A", ValueKind::kUInt16, ""}, {"B", ValueKind::kFloat, ""}}}},
                          [&said](const std::string &text) { said.push_back(text); });
    // The session gets a plain pointer and the test keeps ownership. The buffer is declared before
    // the session and so is destroyed after it.
    session.UseBuffer(buffer.get());
    std::vector<mqtt::Message> out;
    const auto sample = [](std::uint32_t metric, mqtt::Value value) {
        return mqtt::Sample{metric, std::move(value), Quality::kGood, kRead};
    };
    // With a buffer and no session, going online stores both readings as one cycle. The next cycle
    // adds B alone, as A is unchanged, which makes 1 + 2 + 1 = 4 rows with the old one.
    ASSERT_TRUE(session.Online(0, std::vector{sample(0, std::uint32_t{1}), sample(1, 1.0F)}, kRead, out, error));
    ASSERT_TRUE(session.Cycle(0, std::vector{sample(0, std::uint32_t{1}), sample(1, 2.0F)}, kRead, out, error));
    ASSERT_TRUE(session.Cycle(0, std::vector{sample(0, std::uint32_t{1})}, kRead, out, error))
        << "unchanged against what was buffered: nothing more";
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(buffer->size(), 4U);
    // Begin gives the births and leaves the backlog alone; Replay has to be called for it
    // afterwards, so that hosts know the metrics before their history arrives.
    out = session.Begin(0, kRead);
    ASSERT_EQ(out.size(), 2U);
    out.clear();
    // The 10 is above both the four stored rows and the two messages they make, so one call gets
    // through the backlog, and false is the answer then.
    EXPECT_FALSE(session.Replay(10, kRead, out));
    ASSERT_EQ(out.size(), 2U) << "one DDATA a stored cycle";
    std::vector<std::vector<std::string>> names;
    for (const mqtt::Message &message : out) {
        const Payload data = Decode(message.payload);
        names.emplace_back();
        for (const Payload::Metric &metric : data.metrics()) {
            // Marked historical so that a host files the value under its timestamp instead of
            // taking it for the current one.
            EXPECT_TRUE(metric.is_historical());
            names.back().push_back(metric.name());
        }
    }
    EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"A", "B"}, {"B"}}));
    EXPECT_EQ(Decode(out[1].payload).metrics(0).float_value(), 2.0F);
    // Replayed messages take part in the same count as live ones and go on after the births' 0 and
    // 1.
    EXPECT_EQ((std::vector{Decode(out[0].payload).seq(), Decode(out[1].payload).seq()}),
              (std::vector<std::uint64_t>{2, 3}));
    // The row whose kind no longer matches is reported once and deleted at once, which takes the
    // buffer from 4 rows to 3.
    ASSERT_EQ(said.size(), 1U);
    EXPECT_NE(said[0].find("1 buffered changes of device line1 were dropped"), std::string::npos) << said[0];
    EXPECT_EQ(buffer->size(), 3U) << "sent is not yet written";
    // Each message carries the ids of the rows it was made from, and confirming them deletes those
    // rows. If the connection breaks before that, they are still in the buffer for another replay.
    for (const mqtt::Message &message : out) session.Confirm(message.rows);
    EXPECT_EQ(buffer->size(), 0U);
}

}  // namespace

