// SPDX-License-Identifier: MIT
// A plant's lines and tags as the edge node's devices and metrics, and the
// value each type's words go out as.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "gateway/mqtt/plant_node.h"

namespace {

using namespace vidid::cli::gateway::mqtt;
namespace plant = vidid::cli::plant;
using plant::Type;

// Gives a type what it cannot do without: a bool reads bit 3 of its word, and a KS of 4 characters
// covers two words. The tag stays without write permission until a test grants it; line is an
// index into Plant::lines.
plant::Tag TagOf(Type type, std::size_t line = 0, std::string name = "t") {
    plant::Tag tag;
    tag.name = std::move(name);
    tag.line = line;
    tag.format.type = type;
    if (type == Type::kBool) tag.format.bit = 3;
    if (type == Type::kKS) tag.format.count = 4;
    return tag;
}

// Comparing the value checks the variant's alternative as well as its number, so std::int32_t{1}
// would fail where std::uint32_t{1} is expected.
struct KindCase {
    const char *name;
    plant::Tag tag;
    std::vector<std::uint16_t> words;
    ValueKind kind;
    Value value;
};

TEST(PlantNode, EachTypesWordsGoOutAsItsKind) {
    plant::Tag scaled = TagOf(Type::kKF);
    // The raw range 0 to 27648 maps onto 0 to 150, so 13824, the middle, gives 75.0. Scaling also
    // turns the kind from Int16 to Float.
    scaled.format.scaling = plant::Scaling{0, 27648, 0, 150};
    plant::Tag scaledInt = TagOf(Type::kInt32);
    scaledInt.format.scaling = plant::Scaling{0, 1000, 0, 1};
    // In the KG words 0x0464 0x0000 the exponent is 4 and the mantissa 0x640000 / 2^23 = 0.78125,
    // so the value is 0.78125 * 16 = 12.5. Two-word integers have the high word first: 0xFFFE
    // 0xEE90 is 0xFFFEEE90, or -70000. KC 0xF999 drops its top digit, and a bool looks at bit 3
    // alone, so 0xFFF7 is false with the other fifteen bits set.
    const KindCase cases[] = {
        {"KF", TagOf(Type::kKF), {0xFFFE}, ValueKind::kInt16, std::int32_t{-2}},
        {"KF scaled", scaled, {13824}, ValueKind::kFloat, 75.0F},
        {"KH", TagOf(Type::kKH), {0xBEEF}, ValueKind::kUInt16, std::uint32_t{0xBEEF}},
        {"KY, its word", TagOf(Type::kKY), {0x1234}, ValueKind::kUInt16, std::uint32_t{0x1234}},
        {"KM", TagOf(Type::kKM), {0x8001}, ValueKind::kUInt16, std::uint32_t{0x8001}},
        {"bool", TagOf(Type::kBool), {0x0008}, ValueKind::kBoolean, true},
        {"bool clear", TagOf(Type::kBool), {0xFFF7}, ValueKind::kBoolean, false},
        {"KS", TagOf(Type::kKS), {0x4142, 0x4344}, ValueKind::kString, std::string("ABCD")},
        {"KC", TagOf(Type::kKC), {0xF999}, ValueKind::kUInt16, std::uint32_t{999}},
        {"KT", TagOf(Type::kKT), {0x2127}, ValueKind::kFloat, 127.0F},
        {"KG", TagOf(Type::kKG), {0x0464, 0x0000}, ValueKind::kFloat, 12.5F},
        {"BCD", TagOf(Type::kBcd), {0x1234}, ValueKind::kUInt16, std::uint32_t{1234}},
        {"int32", TagOf(Type::kInt32), {0xFFFE, 0xEE90}, ValueKind::kInt32, std::int32_t{-70000}},
        {"uint32", TagOf(Type::kUInt32), {0xFFFF, 0xFFFF}, ValueKind::kUInt32,
         std::uint32_t{0xFFFFFFFF}},
        {"int32 scaled", scaledInt, {0x0000, 0x01F4}, ValueKind::kFloat, 0.5F},
    };
    for (const KindCase &c : cases) {
        // The kind follows from the tag alone, before there is a reading, because a birth has to
        // give a datatype even for a tag without a value.
        EXPECT_EQ(KindOf(c.tag), c.kind) << c.name;
        const plant::TagReading reading = plant::FromWords(c.tag, c.words);
        ASSERT_EQ(reading.quality, plant::Quality::kGood) << c.name << ": " << reading.why;
        // The 7 is an arbitrary metric index that has to pass through untouched; the time is the
        // reading's own, not that of the conversion.
        const Sample sample = SampleOf(c.tag, 7, reading);
        EXPECT_EQ(sample.metric, 7U) << c.name;
        EXPECT_EQ(sample.quality, Quality::kGood) << c.name;
        EXPECT_EQ(sample.readAt, reading.when) << c.name;
        ASSERT_TRUE(sample.value) << c.name;
        EXPECT_EQ(*sample.value, c.value) << c.name;
    }
}

TEST(PlantNode, ABadOrStaleReadingKeepsItsQuality) {
    const plant::Tag tag = TagOf(Type::kBcd);
    // A nibble above 9: bad, and no number at all.
    const Sample bad = SampleOf(tag, 0, plant::FromWords(tag, std::vector<std::uint16_t>{0x12A4}));
    EXPECT_EQ(bad.quality, Quality::kBad);
    EXPECT_FALSE(bad.value);

    plant::TagReading stale = plant::FromWords(tag, std::vector<std::uint16_t>{0x0042});
    // FromWords gives a good reading for 0x0042, so the quality is lowered by hand while the value
    // 42 stays in place.
    stale.quality = plant::Quality::kStale;
    const Sample old = SampleOf(tag, 0, stale);
    EXPECT_EQ(old.quality, Quality::kStale);
    EXPECT_EQ(old.value, Value(std::uint32_t{42})) << "a stale tag keeps its last value";
}

TEST(PlantNode, EachLineIsADeviceWithItsTagsInTheOrderOfTheFile) {
    plant::Plant plant;
    plant.lines.resize(2);
    plant.lines[0].name = "press1";
    plant.lines[1].name = "oven";
    plant.tags = {TagOf(Type::kKF, 0, "press1.a"), TagOf(Type::kKG, 1, "oven.b"),
                  TagOf(Type::kBool, 0, "press1.c")};
    plant.tags[1].unit = "°C";
    plant.tags[2].writable = true;
    const std::vector<DeviceDefinition> devices = DevicesOf(plant);
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_EQ(devices[0].id, "press1");
    ASSERT_EQ(devices[0].metrics.size(), 2U);
    EXPECT_EQ(devices[0].metrics[1].tag, "press1.c");
    EXPECT_EQ(devices[0].metrics[1].kind, ValueKind::kBoolean);
    EXPECT_TRUE(devices[0].metrics[1].writable) << "hosts may write what the plant lets them";
    EXPECT_FALSE(devices[0].metrics[0].writable);
    ASSERT_EQ(devices[1].metrics.size(), 1U);
    EXPECT_EQ(devices[1].metrics[0].unit, "°C");
    const std::vector<MetricPlace> places = MetricPlaces(plant);
    ASSERT_EQ(places.size(), 3U);
    EXPECT_EQ(places[1].device, 1U);
    EXPECT_EQ(places[1].metric, 0U);
    EXPECT_EQ(places[2].device, 0U);
    EXPECT_EQ(places[2].metric, 1U);
}

}  // namespace

namespace {

using plant::WordWrite;

struct CommandCase {
    const char *name;
    plant::Tag tag;
    Value value;
    std::vector<WordWrite> writes;  // none: refused
    const char *why;                // part of the refusal
};

plant::Tag Writable(plant::Tag tag) {
    tag.writable = true;
    // Outside the bool the bit is -1 here, which the expected writes use for a whole word.
    tag.address = {20, 4, tag.format.bit};
    return tag;
}

TEST(PlantNode, AHostsCommandIsWrittenByTheTagsRules) {
    // A KG is written as two words, at 4 and then at 5, so the plan is refused unless the tag
    // accepts a split write.
    plant::Tag kg = Writable(TagOf(Type::kKG));
    kg.allowSplitWrite = true;
    plant::Tag ky = Writable(TagOf(Type::kKY));
    const CommandCase cases[] = {
        {"KF", Writable(TagOf(Type::kKF)), std::int32_t{-2}, {{{20, 4, -1}, 0xFFFE}}, ""},
        {"bool, its bit", Writable(TagOf(Type::kBool)), true, {{{20, 4, 3}, 1}}, ""},
        {"KG, high word first", kg, 12.5F, {{{20, 4, -1}, 0x0464}, {{20, 5, -1}, 0x0000}}, ""},
        {"KY from its word", ky, std::uint32_t{0x1234}, {{{20, 4, -1}, 0x1234}}, ""},
        {"KY beyond a word", ky, std::uint32_t{0x10000}, {}, "more than a word"},
        {"a value of another datatype", Writable(TagOf(Type::kKF)), 1.5F, {}, "Int16"},
        {"a tag not writable", TagOf(Type::kKF), std::int32_t{1}, {}, "writable"},
        {"two words without allow_split_write", Writable(TagOf(Type::kKG)), 1.0F, {},
         "allow_split_write"},
        {"out of the type's range", Writable(TagOf(Type::kKF)), std::int32_t{40000}, {}, "40000"},
    };
    for (const CommandCase &c : cases) {
        const plant::WritePlan plan = PlanCommand(c.tag, plant::Policy{}, c.value);
        if (c.writes.empty()) {
            // The refusal is checked by a piece of its reason, so a case turned down by a
            // different rule does not pass.
            EXPECT_FALSE(plan.value) << c.name;
            EXPECT_NE(plan.why.find(c.why), std::string::npos) << c.name << ": " << plan.why;
        } else {
            ASSERT_TRUE(plan.value) << c.name << ": " << plan.why;
            EXPECT_EQ(*plan.value, c.writes) << c.name;
        }
    }
    // The tag is writable and 1 is in range, which leaves the policy as the ground for refusing.
    plant::Policy readOnly;
    readOnly.readOnly = true;
    EXPECT_FALSE(PlanCommand(Writable(TagOf(Type::kKF)), readOnly, std::int32_t{1}).value)
        << "the line's policy holds for a host's command too";
}

}  // namespace
