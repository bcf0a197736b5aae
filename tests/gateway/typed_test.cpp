// SPDX-License-Identifier: MIT
// Function 4 on a line whose tags give input registers, without sockets: the
// map a plant file makes, requests resolved to tags and line reads (gaps,
// halves of a two-register value, registers 0 and 65535), each form's
// registers, and the answer from the line's outcomes.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "gateway/modbus/typed.h"
#include "plant/config.h"
#include "plant/formats.h"
#include "plant/reading.h"

namespace {

namespace modbus = vidid::cli::gateway::modbus;
namespace plant = vidid::cli::plant;
using vidid::cli::Cause;
using vidid::cli::gateway::LineOutcome;
using Words = std::vector<std::uint16_t>;

// DB 5 words 0 to 3 hold a float, an int16 and a word of two bools; DB 6 an
// int32; DB 7 a KH at register 65535 and a KT just below it. The second line
// gives register 5, which the first line's map must not show.
constexpr const char *kPlant = R"(
[[line]]
name = "a"
port = "./a"
  [[line.tag]]
  name = "a.kg"
  db = 5
  word = 0
  type = "KG"
  input_register = 0
  [[line.tag]]
  name = "a.kf"
  db = 5
  word = 2
  type = "KF"
  input_register = 2
  [[line.tag]]
  name = "a.on"
  db = 5
  word = 3
  bit = 4
  type = "bool"
  input_register = 3
  [[line.tag]]
  name = "a.off"
  db = 5
  word = 3
  bit = 5
  type = "bool"
  input_register = 4
  [[line.tag]]
  name = "a.count"
  db = 6
  word = 0
  type = "int32"
  input_register = 10
  [[line.tag]]
  name = "a.hex"
  db = 7
  word = 0
  type = "KH"
  input_register = 65535
  [[line.tag]]
  name = "a.timer"
  db = 7
  word = 1
  type = "KT"
  input_register = 65533
  [[line.tag]]
  name = "a.raw"
  db = 5
  word = 9
  type = "KF"

[[line]]
name = "b"
port = "./b"
  [[line.tag]]
  name = "b.kf"
  db = 5
  word = 0
  type = "KF"
  input_register = 5
)";

plant::Plant ThePlant() {
    const plant::Loaded loaded = plant::ParsePlant(kPlant, "typed.toml", plant::LineDefaults{});
    for (const plant::ConfigError &error : loaded.errors) {
        ADD_FAILURE() << plant::ErrorText("typed.toml", error);
    }
    return *loaded.plant;
}

std::string Names(const modbus::TypedRead &read) {
    std::string names;
    for (const modbus::TypedEntry *entry : read.entries) names += (names.empty() ? "" : " ") + entry->tag.name;
    return names;
}

std::string Reads(const modbus::TypedRead &read) {
    std::string reads;
    for (const auto &r : read.reads) {
        reads += (reads.empty() ? "" : " ") + std::to_string(r.word) + "+" + std::to_string(r.count);
    }
    return reads;
}

TEST(TypedInputs, RequestsResolveToTheirTagsAndTheFewestLineReads) {
    const modbus::TypedMap map = modbus::TypedMap::Of(ThePlant(), 0);
    ASSERT_EQ(map.Entries().size(), 7U) << "the tags of line a that give input_register";
    const struct {
        const char *name;
        std::uint16_t address, count;
        modbus::Exception exception;
        const char *tags;
        const char *reads;  // flat word + count
    } kCases[] = {
        {"a float32 whole", 0, 2, modbus::kNoException, "a.kg", "1280+2"},
        {"neighbours in one read, two bools of one word", 0, 5, modbus::kNoException,
         "a.kg a.kf a.on a.off", "1280+4"},
        {"one bool", 3, 1, modbus::kNoException, "a.on", "1283+1"},
        {"an int32", 10, 2, modbus::kNoException, "a.count", "1536+2"},
        {"register 65535", 65535, 1, modbus::kNoException, "a.hex", "1792+1"},
        {"the last three registers, in register order, one read", 65533, 3, modbus::kNoException,
         "a.timer a.hex", "1792+2"},
        {"the first half of a float32", 0, 1, modbus::kIllegalAddress, "", ""},
        {"the second half of a float32", 1, 1, modbus::kIllegalAddress, "", ""},
        {"a range that ends in a float32's first half", 65532, 2, modbus::kIllegalAddress, "", ""},
        {"a range that starts in a float32's second half", 1, 3, modbus::kIllegalAddress, "", ""},
        {"another line's register", 5, 1, modbus::kIllegalAddress, "", ""},
        {"a gap among claimed registers", 4, 8, modbus::kIllegalAddress, "", ""},
        {"below the lowest of a high range", 65532, 1, modbus::kIllegalAddress, "", ""},
    };
    for (const auto &c : kCases) {
        const modbus::TypedRead read = modbus::Resolve(map, c.address, c.count);
        EXPECT_EQ(read.exception, c.exception) << c.name;
        EXPECT_EQ(Names(read), c.tags) << c.name;
        EXPECT_EQ(Reads(read), c.reads) << c.name;
    }
    EXPECT_TRUE(modbus::TypedMap::Of(ThePlant(), 1).At(5) != nullptr);
    EXPECT_TRUE(modbus::TypedMap().Empty()) << "a line without input registers keeps the raw map";
}

Words FloatRegisters(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)};
}

Words KgWords(std::uint32_t bits) {
    return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)};
}

modbus::TypedEntry EntryOf(plant::Format format) {
    plant::Tag tag;
    tag.name = "t";
    tag.address = {5, 0, format.bit};
    tag.format = format;
    return {tag, *plant::NumberFormOf(format), 0};
}

TEST(TypedInputs, EachFormCarriesTheTagsValue) {
    using plant::Type;
    const plant::Scaling percent{0, 27648, 0, 100};
    const plant::Scaling huge{0, 1, 0, 1e38};
    const struct {
        const char *name;
        plant::Format format;
        Words words;
        modbus::Exception exception;
        Words registers;
    } kCases[] = {
        {"KG 1.0 as float32, high word first", {Type::kKG}, KgWords(*plant::KgBits(1.0).value),
         modbus::kNoException, FloatRegisters(1.0F)},
        {"KG -12.5", {Type::kKG}, KgWords(*plant::KgBits(-12.5).value), modbus::kNoException,
         FloatRegisters(-12.5F)},
        {"the largest KG, exactly", {Type::kKG}, KgWords(0x7F7FFFFF), modbus::kNoException,
         FloatRegisters(0x1.fffffcp126F)},
        {"a KG of 2^-151 rounds to 0, as below a float32's least", {Type::kKG},
         KgWords(0x80000001), modbus::kNoException, {0, 0}},
        {"a KG of 2^-149, a float32's least", {Type::kKG}, KgWords(0x80000004),
         modbus::kNoException, {0, 1}},
        {"KT in seconds", {Type::kKT}, {0x1123}, modbus::kNoException, FloatRegisters(12.3F)},
        {"a scaled KF in its unit", {Type::kKF, 0, -1, percent}, {13824}, modbus::kNoException,
         FloatRegisters(50.0F)},
        {"a scaled value beyond a float32: 04, never infinity",
         {Type::kInt32, 0, -1, huge}, {0x7FFF, 0xFFFF}, modbus::kDeviceFailure, {}},
        {"a scaled uint32 rounds to the nearest float32", {Type::kUInt32, 0, -1, plant::Scaling{0, 1, 0, 1}},
         {0x0100, 0x0001}, modbus::kNoException, FloatRegisters(16777216.0F)},
        {"KF as int16", {Type::kKF}, {0xFFFE}, modbus::kNoException, {0xFFFE}},
        {"KH as its word", {Type::kKH}, {0xBEEF}, modbus::kNoException, {0xBEEF}},
        {"KY: its two bytes as they are", {Type::kKY}, {0x1234}, modbus::kNoException, {0x1234}},
        {"KM as its word", {Type::kKM}, {0xA5A5}, modbus::kNoException, {0xA5A5}},
        {"KC as its count", {Type::kKC}, {0x2123}, modbus::kNoException, {123}},
        {"BCD as its number", {Type::kBcd}, {0x9876}, modbus::kNoException, {9876}},
        {"BCD with a digit above 9: 04", {Type::kBcd}, {0x12A4}, modbus::kDeviceFailure, {}},
        {"a bool that is set", {Type::kBool, 0, 4}, {0x0010}, modbus::kNoException, {1}},
        {"a bool that is clear", {Type::kBool, 0, 4}, {0xFFEF}, modbus::kNoException, {0}},
        {"int32 as int32", {Type::kInt32}, {0xFFFF, 0xFFFE}, modbus::kNoException, {0xFFFF, 0xFFFE}},
        {"uint32 as uint32", {Type::kUInt32}, {0x89AB, 0xCDEF}, modbus::kNoException,
         {0x89AB, 0xCDEF}},
    };
    for (const auto &c : kCases) {
        const modbus::TypedEntry entry = EntryOf(c.format);
        const modbus::TypedRegisters got =
            modbus::Encode(entry, plant::FromWords(entry.tag, c.words), c.words);
        EXPECT_EQ(got.exception, c.exception) << c.name;
        EXPECT_EQ(Words(got.registers.begin(), got.registers.begin() + got.count), c.registers)
            << c.name;
    }
}

TEST(TypedInputs, ABadReadingAnswersWithTheExceptionOfItsCause) {
    const modbus::TypedEntry entry = EntryOf({plant::Type::kKG});
    for (const auto &[cause, exception] : {std::pair{Cause::kNoAnswer, modbus::kTargetFailed},
                                           std::pair{Cause::kNoSuchDb, modbus::kIllegalAddress},
                                           std::pair{Cause::kPortClosed, modbus::kPathUnavailable}}) {
        plant::TagReading reading;
        reading.cause = cause;
        EXPECT_EQ(modbus::Encode(entry, reading, {}).exception, exception) << CauseName(cause);
    }
}

TEST(TypedInputs, TheAnswerComesFromTheLinesWordsOrItsFailure) {
    const modbus::TypedMap map = modbus::TypedMap::Of(ThePlant(), 0);
    const modbus::TypedRead read = modbus::Resolve(map, 0, 5);
    const Words kg = KgWords(*plant::KgBits(2.5).value);
    LineOutcome done;
    done.values = {kg[0], kg[1], 0xFFF6, 0x0010};
    Words expected = FloatRegisters(2.5F);
    expected.insert(expected.end(), {0xFFF6, 1, 0});
    EXPECT_EQ(modbus::AnswerTyped(read, std::vector{done}).values, expected);

    // A line read that failed answers as a raw read of its words would.
    const LineOutcome noDb{Cause::kNoSuchDb, false, {}, {}};
    EXPECT_EQ(modbus::AnswerTyped(read, std::vector{noDb}).exception, modbus::kIllegalAddress);
    const LineOutcome silent{Cause::kNoAnswer, false, {}, {}};
    EXPECT_EQ(modbus::AnswerTyped(read, std::vector{silent}).exception, modbus::kTargetFailed);

    // The KT after the KH in its words, before it in its registers.
    const modbus::TypedRead two = modbus::Resolve(map, 65533, 3);
    ASSERT_EQ(two.reads.size(), 1U);
    LineOutcome high;
    high.values = {0xBEEF, 0x2005};  // KH, then KT 5 x 1 s
    Words registers = FloatRegisters(5.0F);
    registers.push_back(0xBEEF);
    EXPECT_EQ(modbus::AnswerTyped(two, std::vector{high}).values, registers);
}

}  // namespace
