// SPDX-License-Identifier: MIT
// The tag types both ways: the controller's KG, BCD and KT formats bit for
// bit, every type's words as a value and a value as words, scaling, and the
// deadband.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plant/deadband.h"
#include "plant/formats.h"
#include "plant/types.h"

namespace {

using namespace vidid::cli::plant;
using Words = std::vector<std::uint16_t>;

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

struct KgCase {
    std::uint32_t bits;
    double value;
};

TEST(Kg, ReadsTheExamplesInAnyNormalisation) {
    const KgCase cases[] = {
        {0x01400000, 1.0},   {0x04640000, 12.5}, {0x00800000, -1.0}, {0x049C0000, -12.5},
        {0xFF800000, -0.5},  {0x80000000, 0.0},  {0x02200000, 1.0},  {0x7F7FFFFF, kKgLargest},
        {0x80400000, kKgSmallest}, {0x00000000, 0.0}, {0x7F800000, -std::ldexp(1.0, 127)},
        // Unnormalised below the smallest a write makes: 2^-151.
        {0x80000001, std::ldexp(1.0, -151)},
    };
    for (const KgCase &c : cases) EXPECT_EQ(KgValue(c.bits), c.value) << Hex(c.bits);
}

TEST(Kg, WritesTheMantissaNormalised) {
    const KgCase cases[] = {
        {0x01400000, 1.0},   {0x04640000, 12.5},  {0x00800000, -1.0},       {0x049C0000, -12.5},
        {0xFF800000, -0.5},  {0x80000000, 0.0},   {0x80000000, -0.0},       {0x7F7FFFFF, kKgLargest},
        {0x80400000, kKgSmallest}, {0x7F800001, -kKgLargest},
        // -2^-129 has only the mantissa -0.5.
        {0x80C00000, -kKgSmallest},
        // Rounded to the nearest step: 1 + 2^-23 is a tie, away from zero.
        {0x01400001, 1.0 + std::ldexp(1.0, -23)}, {0x01400000, 1.0 + std::ldexp(1.0, -24)},
        // A mantissa that rounds up to 1 goes to the next exponent.
        {0x02400000, 2.0 - std::ldexp(1.0, -30)},
    };
    for (const KgCase &c : cases) {
        const Checked<std::uint32_t> bits = KgBits(c.value);
        ASSERT_TRUE(bits.value) << c.value << ": " << bits.why;
        EXPECT_EQ(Hex(*bits.value), Hex(c.bits)) << c.value;
    }
}

TEST(Kg, RefusesWhatItCannotHoldWithTheReason) {
    const struct {
        double value;
        const char *why;
    } cases[] = {
        {std::nan(""), "not a number"},
        {INFINITY, "infinite"},
        {-INFINITY, "infinite"},
        {std::ldexp(1.0, 127), "above"},
        {-std::ldexp(1.0, 127), "above"},
        {std::nextafter(kKgSmallest, 0.0), "below"},
        {-std::ldexp(1.0, -140), "below"},
    };
    for (const auto &c : cases) {
        const Checked<std::uint32_t> bits = KgBits(c.value);
        EXPECT_FALSE(bits.value) << c.value << " gave " << Hex(bits.value.value_or(0));
        EXPECT_NE(bits.why.find(c.why), std::string::npos) << c.value << ": " << bits.why;
    }
}

TEST(Kg, RandomValuesComeBackWithin2ToTheMinus23Relative) {
    std::mt19937_64 random(29);
    std::uniform_real_distribution<double> fraction(0.5, 1.0);
    std::uniform_int_distribution<int> exponent(-128, 127);
    for (int i = 0; i < 100000; ++i) {
        const double value = std::ldexp(fraction(random), exponent(random)) * (i % 2 != 0 ? -1 : 1);
        if (std::fabs(value) > kKgLargest) continue;
        const Checked<std::uint32_t> bits = KgBits(value);
        ASSERT_TRUE(bits.value) << value << ": " << bits.why;
        const double back = KgValue(*bits.value);
        ASSERT_LE(std::fabs(back - value), std::ldexp(std::fabs(value), -23))
            << value << " came back as " << back << " (" << Hex(*bits.value) << ")";
        // What was written reads and writes again to the same bits.
        ASSERT_EQ(Hex(KgBits(back).value.value_or(0)), Hex(*bits.value)) << value;
    }
}

TEST(Bcd, EveryNibbleOfEveryDigit) {
    const struct {
        Type type;
        unsigned digits;
    } types[] = {{Type::kBcd, 4}, {Type::kKC, 3}, {Type::kKT, 3}};
    for (const auto &t : types) {
        for (unsigned digit = 0; digit < t.digits; ++digit) {
            for (unsigned nibble = 0; nibble < 16; ++nibble) {
                const auto word = static_cast<std::uint16_t>(nibble << (4 * digit));
                const Checked<Value> value = Decode({t.type}, Words{word});
                const std::string name = std::string(RowOf(t.type).name) + " " + Hex(word);
                if (nibble > 9) {
                    EXPECT_FALSE(value.value) << name << " read as " << value.value->text;
                    EXPECT_NE(value.why.find("BCD digit " + std::string(1, "0123456789ABCDEF"[nibble])),
                              std::string::npos)
                        << name << ": " << value.why;
                    continue;
                }
                ASSERT_TRUE(value.value) << name << ": " << value.why;
                const double steps = nibble * std::pow(10.0, digit);
                EXPECT_DOUBLE_EQ(value.value->number, t.type == Type::kKT ? steps / 100 : steps) << name;
            }
        }
    }
}

TEST(Kt, EachTimeBaseAndTheIgnoredBits) {
    const struct {
        std::uint16_t word;
        double seconds;
        const char *text;
    } cases[] = {
        {0x0127, 1.27, "1.27"}, {0x1127, 12.7, "12.7"}, {0x2127, 127, "127"},
        {0x3127, 1270, "1270"}, {0xC127, 1.27, "1.27"}, {0x4999, 9.99, "9.99"},
        {0x3999, 9990, "9990"}, {0x0000, 0, "0"},
    };
    for (const auto &c : cases) {
        const Checked<Value> value = Decode({Type::kKT}, Words{c.word});
        ASSERT_TRUE(value.value) << Hex(c.word) << ": " << value.why;
        EXPECT_DOUBLE_EQ(value.value->number, c.seconds) << Hex(c.word);
        EXPECT_EQ(value.value->text, c.text) << Hex(c.word);
    }
}

TEST(Kt, AWriteTakesTheFinestBaseThatHoldsTheRoundedValue) {
    const struct {
        double seconds;
        std::uint16_t word;
    } cases[] = {
        {0, 0x0000},      {0.004, 0x0000},  {0.005, 0x0001}, {1.27, 0x0127},  {9.99, 0x0999},
        {9.994, 0x0999},  {9.996, 0x1100},  {12.7, 0x1127},  {99.94, 0x1999}, {99.96, 0x2100},
        {127, 0x2127},    {998.4, 0x2998},  {999.6, 0x3100}, {1274, 0x3127},  {1276, 0x3128},
        {9990, 0x3999},   {9994.9, 0x3999},
    };
    for (const auto &c : cases) {
        const Checked<std::uint16_t> word = KtWord(c.seconds);
        ASSERT_TRUE(word.value) << c.seconds << ": " << word.why;
        EXPECT_EQ(Hex(*word.value), Hex(c.word)) << c.seconds << " s";
    }
    for (const double refused : {9995.0, -0.001, std::nan(""), double(INFINITY)}) {
        const Checked<std::uint16_t> word = KtWord(refused);
        EXPECT_FALSE(word.value) << refused << " s gave " << Hex(word.value.value_or(0));
        EXPECT_FALSE(word.why.empty());
    }
}

struct TypeCase {
    const char *name;
    Format format;
    Words words;
    Value::Kind kind;
    double number;     // kNumber and kBool
    std::string text;  // as people read it, and as they write it
};

// Every type, read and written: the value of its words, and the text written back.
const TypeCase kTypeCases[] = {
    {"KF negative", {Type::kKF}, {0xFFFF}, Value::Kind::kNumber, -1, "-1"},
    {"KF largest", {Type::kKF}, {0x7FFF}, Value::Kind::kNumber, 32767, "32767"},
    {"KH", {Type::kKH}, {0x1234}, Value::Kind::kNumber, 4660, "0x1234"},
    {"KY", {Type::kKY}, {0x1234}, Value::Kind::kText, 0, "18,52"},
    {"KY bytes 255,0", {Type::kKY}, {0xFF00}, Value::Kind::kText, 0, "255,0"},
    {"KM", {Type::kKM}, {0x1234}, Value::Kind::kNumber, 4660, "0001 0010 0011 0100"},
    {"bool set", {Type::kBool, 0, 4}, {0x0010}, Value::Kind::kBool, 1, "true"},
    {"bool clear", {Type::kBool, 0, 15}, {0x7FFF}, Value::Kind::kBool, 0, "false"},
    {"KS", {Type::kKS, 4}, {0x5052, 0x4553}, Value::Kind::kText, 0, "PRES"},
    {"KS odd count", {Type::kKS, 3}, {0x4142, 0x4320}, Value::Kind::kText, 0, "ABC"},
    {"KS control bytes and backslash", {Type::kKS, 4}, {0x015C, 0x41FF}, Value::Kind::kText, 0,
     "\\x01\\\\A\\xFF"},
    {"KC", {Type::kKC}, {0x0999}, Value::Kind::kNumber, 999, "999"},
    {"KT 127 s", {Type::kKT}, {0x2127}, Value::Kind::kNumber, 127, "127"},
    {"KG", {Type::kKG}, {0x0464, 0x0000}, Value::Kind::kNumber, 12.5, "12.5"},
    {"KG shortest text", {Type::kKG}, {0xFD66, 0x6666}, Value::Kind::kNumber, KgValue(0xFD666666),
     "0.1"},
    {"BCD", {Type::kBcd}, {0x9876}, Value::Kind::kNumber, 9876, "9876"},
    {"int32 high word first", {Type::kInt32}, {0xFFFF, 0xFFFE}, Value::Kind::kNumber, -2, "-2"},
    {"int32 smallest", {Type::kInt32}, {0x8000, 0x0000}, Value::Kind::kNumber, -2147483648.0,
     "-2147483648"},
    {"uint32 high word first", {Type::kUInt32}, {0x0001, 0x0000}, Value::Kind::kNumber, 65536,
     "65536"},
    {"uint32 largest", {Type::kUInt32}, {0xFFFF, 0xFFFF}, Value::Kind::kNumber, 4294967295.0,
     "4294967295"},
};

TEST(Types, EveryTypeReadsItsWordsAndWritesItsTextBack) {
    for (const TypeCase &c : kTypeCases) {
        const Checked<Value> value = Decode(c.format, c.words);
        ASSERT_TRUE(value.value) << c.name << ": " << value.why;
        EXPECT_EQ(value.value->kind, c.kind) << c.name;
        EXPECT_EQ(value.value->text, c.text) << c.name;
        if (c.kind != Value::Kind::kText) {
            EXPECT_EQ(value.value->number, c.number) << c.name;
        }
        const Checked<Words> words = Encode(c.format, c.text);
        ASSERT_TRUE(words.value) << c.name << ": '" << c.text << "' " << words.why;
        // KC writes bits 12 to 15 as 0, KT the finest base, KS blanks after the count.
        Words expected = c.words;
        if (c.format.type == Type::kKS && c.format.count % 2 != 0) expected.back() |= 0x0020;
        if (c.format.type == Type::kBool) expected = {static_cast<std::uint16_t>(c.number)};
        EXPECT_EQ(*words.value, expected) << c.name;
    }
}

TEST(Types, OtherSpellingsAValueIsWrittenIn) {
    const struct {
        const char *name;
        Format format;
        const char *text;
        Words words;
    } cases[] = {
        {"KF with a plus", {Type::kKF}, "+5", {5}},
        {"KF in hex", {Type::kKF}, "0xFFFF", {0xFFFF}},
        {"KH in decimal", {Type::kKH}, "4660", {0x1234}},
        {"KM as a number", {Type::kKM}, "4660", {0x1234}},
        {"KM in hex", {Type::kKM}, "0x1234", {0x1234}},
        {"KM's bits without blanks", {Type::kKM}, "0001001000110100", {0x1234}},
        {"bool 1", {Type::kBool, 0, 3}, "1", {1}},
        {"bool 0", {Type::kBool, 0, 3}, "0", {0}},
        {"KS shorter than its count", {Type::kKS, 4}, "AB", {0x4142, 0x2020}},
        {"KS empty", {Type::kKS, 2}, "", {0x2020}},
        {"KC bits 12 to 15 written 0", {Type::kKC}, "123", {0x0123}},
        {"KT to the nearest step", {Type::kKT}, "1.234", {0x0123}},
        {"KT to the nearest of 10 s", {Type::kKT}, "9994.99", {0x3999}},
        {"KG with an exponent", {Type::kKG}, "1.25e1", {0x0464, 0x0000}},
        {"KG zero", {Type::kKG}, "0", {0x8000, 0x0000}},
        {"uint32 in hex", {Type::kUInt32}, "0xFFFFFFFF", {0xFFFF, 0xFFFF}},
        {"int32 in hex", {Type::kInt32}, "0xFFFFFFFE", {0xFFFF, 0xFFFE}},
        {"BCD in hex: its digits", {Type::kBcd}, "0x1234", {0x1234}},
        {"KC in hex: bits 12 to 15 go 0", {Type::kKC}, "0xF123", {0x0123}},
        {"KG in hex, normalised", {Type::kKG}, "0x02200000", {0x0140, 0x0000}},
    };
    for (const auto &c : cases) {
        const Checked<Words> words = Encode(c.format, c.text);
        ASSERT_TRUE(words.value) << c.name << ": " << words.why;
        EXPECT_EQ(*words.value, c.words) << c.name;
    }
}

TEST(Types, AValueATypeCannotHoldIsRefusedWithWhy) {
    const struct {
        const char *name;
        Format format;
        const char *text;
        const char *why;
    } cases[] = {
        {"KF too large", {Type::kKF}, "32768", "outside -32768 to 32767"},
        {"KF not whole", {Type::kKF}, "1.5", "not a whole number"},
        {"KF no number", {Type::kKF}, "five", "no number"},
        {"KF trailing junk", {Type::kKF}, "5x", "no number"},
        {"KF infinity", {Type::kKF}, "inf", "no number"},
        {"KF hex of two words", {Type::kKF}, "0x10000", "more than the tag's one word"},
        {"BCD hex with a nibble above 9", {Type::kBcd}, "0x12A4", "BCD digit A"},
        {"KH negative", {Type::kKH}, "-1", "outside 0 to 65535"},
        {"KY byte too large", {Type::kKY}, "256,0", "two bytes 0 to 255"},
        {"KY one byte", {Type::kKY}, "18", "two bytes 0 to 255"},
        {"KM seventeen bits", {Type::kKM}, "0 0001 0010 0011 0100", "no number"},
        {"bool 2", {Type::kBool, 0, 0}, "2", "true, false, 1 or 0"},
        {"KS too long", {Type::kKS, 4}, "ABCDE", "more than the tag's 4"},
        {"KS bad escape", {Type::kKS, 4}, "\\q", "backslash"},
        {"KS short escape", {Type::kKS, 4}, "\\x4", "backslash"},
        {"KC above 999", {Type::kKC}, "1000", "outside 0 to 999"},
        {"BCD above 9999", {Type::kBcd}, "10000", "outside 0 to 9999"},
        {"KT too long", {Type::kKT}, "9995", "above 9990 s"},
        {"KT negative", {Type::kKT}, "-1", "below 0 s"},
        {"KG too large", {Type::kKG}, "1e39", "above"},
        {"KG too small", {Type::kKG}, "1e-40", "below"},
        {"KG not a number", {Type::kKG}, "nan", "no number"},
        {"int32 too large", {Type::kInt32}, "2147483648", "outside"},
        {"uint32 negative", {Type::kUInt32}, "-1", "outside 0 to 4294967295"},
    };
    for (const auto &c : cases) {
        const Checked<Words> words = Encode(c.format, c.text);
        EXPECT_FALSE(words.value) << c.name << " gave " << words.value->size() << " words";
        EXPECT_NE(words.why.find(c.why), std::string::npos) << c.name << ": " << words.why;
    }
}

TEST(Types, NumbersAreWrittenShortestAndPlainWherePeopleReadThemSo) {
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {100000, "100000"}, {-0.0, "0"},       {0.0001, "0.0001"}, {1e20, "1e+20"},
        {1e-30, "1e-30"},   {12.34, "12.34"},  {-2.5, "-2.5"},     {1e15, "1e+15"},
    };
    for (const auto &c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

TEST(Types, NumbersOnlyForTheTypesThatHoldThem) {
    EXPECT_EQ(Encode({Type::kBool, 0, 0}, 1.0).value, Words{1});
    EXPECT_FALSE(Encode({Type::kBool, 0, 0}, 0.5).value);
    EXPECT_EQ(Encode({Type::kKM}, 65535.0).value, Words{0xFFFF});
    EXPECT_FALSE(Encode({Type::kKM}, 65536.0).value);
    EXPECT_NE(Encode({Type::kKS, 2}, 1.0).why.find("written as text"), std::string::npos);
    EXPECT_NE(Encode({Type::kKY}, 1.0).why.find("written as text"), std::string::npos);
    EXPECT_NE(Encode({Type::kKF}, std::nan("")).why.find("not a number"), std::string::npos);
}

// 0 to 27648 raw is 0 to 100 %, as an analog card's full range.
const Scaling kPercent{0, 27648, 0, 100};

TEST(Scaling, ReadsInEngineeringUnits) {
    const struct {
        Format format;
        Words words;
        double value;
        const char *text;
    } cases[] = {
        {{Type::kKF, 0, -1, kPercent}, {13824}, 50, "50"},
        {{Type::kKF, 0, -1, kPercent}, {27648}, 100, "100"},
        {{Type::kKF, 0, -1, kPercent}, {0}, 0, "0"},
        // Outside the raw range the line goes on.
        {{Type::kKF, 0, -1, kPercent}, {0x9400}, -100, "-100"},
        {{Type::kKF, 0, -1, kPercent}, {1}, 100.0 / 27648, "0.003616898148148148"},
        // Falling: 4 to 20 raw is 100 to 0.
        {{Type::kKH, 0, -1, Scaling{4, 20, 100, 0}}, {8}, 75, "75"},
        {{Type::kKG, 0, -1, Scaling{0, 100, 0, 100000}}, {0x0464, 0x0000}, 12500, "12500"},
        {{Type::kBcd, 0, -1, Scaling{0, 10000, 0, 100}}, {0x1234}, 12.34, "12.34"},
        {{Type::kKC, 0, -1, Scaling{0, 999, 0, 999}}, {0xF999}, 999, "999"},
    };
    for (const auto &c : cases) {
        const Checked<Value> value = Decode(c.format, c.words);
        ASSERT_TRUE(value.value) << c.text << ": " << value.why;
        EXPECT_DOUBLE_EQ(value.value->number, c.value) << c.text;
        EXPECT_EQ(value.value->text, c.text);
        EXPECT_EQ(value.value->digits, c.text);
    }
}

TEST(Scaling, AWriteIsScaledBackRoundedAndRefusedOutsideTheRawRange) {
    const Format percent{Type::kKF, 0, -1, kPercent};
    const struct {
        const char *name;
        Format format;
        double value;
        std::optional<Words> words;  // none: refused
    } cases[] = {
        {"half", percent, 50, Words{13824}},
        {"full", percent, 100, Words{27648}},
        {"rounded down to the nearest raw value", percent, 100.001, Words{27648}},
        {"rounded up beyond the range", percent, 100.002, std::nullopt},
        {"a tie rounds away from zero", {Type::kKF, 0, -1, Scaling{0, 100, 0, 10}}, 0.25, Words{3}},
        {"below the range", percent, -0.002, std::nullopt},
        {"falling scale", {Type::kKH, 0, -1, Scaling{4, 20, 100, 0}}, 75, Words{8}},
        {"falling scale, outside", {Type::kKH, 0, -1, Scaling{4, 20, 100, 0}}, 107, std::nullopt},
        {"KG to its nearest", {Type::kKG, 0, -1, Scaling{0, 100, 0, 100000}}, 12500, Words{0x0464, 0x0000}},
        {"KG outside its raw range", {Type::kKG, 0, -1, Scaling{0, 1, 0, 1000}}, 12500, std::nullopt},
        {"KT in minutes", {Type::kKT, 0, -1, Scaling{0, 6000, 0, 100}}, 2.5, Words{0x2150}},
    };
    for (const auto &c : cases) {
        const Checked<Words> words = Encode(c.format, c.value);
        if (!c.words) {
            EXPECT_FALSE(words.value) << c.name;
            EXPECT_NE(words.why.find("outside"), std::string::npos) << c.name << ": " << words.why;
            continue;
        }
        ASSERT_TRUE(words.value) << c.name << ": " << words.why;
        EXPECT_EQ(*words.value, *c.words) << c.name;
    }
    // A scaled tag takes its engineering value as text too, not hex.
    EXPECT_EQ(Encode(percent, "50").value, Words{13824});
    EXPECT_FALSE(Encode(percent, "0x10").value);
}

TEST(Deadband, MeasuredFromTheLastReportedValue) {
    const auto number = [](double n) { return Value{Value::Kind::kNumber, n, NumberText(n), {}}; };
    const auto text = [](const char *t) { return Value{Value::Kind::kText, 0, {}, t}; };
    const struct {
        const char *name;
        std::optional<double> band;
        std::vector<Value> values;
        std::vector<bool> reported;
    } cases[] = {
        {"band 0.5: more than it, from the last reported",
         0.5,
         {number(10), number(10.4), number(10.5), number(10.6), number(10.2), number(10), number(11.1)},
         {true, false, false, true, false, true, true}},
        {"no band: any change", std::nullopt, {number(1), number(1), number(2), number(1)},
         {true, false, true, true}},
        {"band 0: any change", 0.0, {number(1), number(1), number(1.0001)}, {true, false, true}},
        {"text: when it differs", 5.0, {text("a"), text("a"), text("b")}, {true, false, true}},
    };
    for (const auto &c : cases) {
        Deadband deadband(c.band);
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(deadband.Report(c.values[i]), c.reported[i]) << c.name << ", value " << i;
        }
    }
    Deadband deadband(1.0);
    EXPECT_TRUE(deadband.Report(number(5)));
    deadband.Forget();
    EXPECT_TRUE(deadband.Report(number(5))) << "after Forget the next value is news";
}

}  // namespace
