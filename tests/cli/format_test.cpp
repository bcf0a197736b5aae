// SPDX-License-Identifier: MIT
// The texts vidid prints for people: the trace of a piece of line traffic,
// the banner's box in the terminal's characters, and data words.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "output/record.h"
#include "output/text.h"

namespace {

using vidid::cli::TraceLines;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;

struct TraceCase {
    const char *name;
    bool toController;
    Bytes bytes;
    Texts lines;
};

class Trace : public ::testing::TestWithParam<TraceCase> {};

void PrintTo(const TraceCase &c, std::ostream *out) {
    *out << c.name;
}

TEST_P(Trace, ShowsTimeDirectionHexAndTheNamesOfControlSequences) {
    const TraceCase &c = GetParam();
    EXPECT_EQ(TraceLines(42, c.toController, c.bytes), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trace,
    ::testing::Values(
        TraceCase{"Opening", true, {0x02}, {"      42 ms  ->  02        STX"}},
        TraceCase{"Acknowledgement", false, {0x10, 0x06}, {"      42 ms  <-  10 06     DLE ACK"}},
        TraceCase{
            "EndOfReply", false, {0x16, 0x10, 0x03}, {"      42 ms  <-  16 10 03  SYN DLE ETX"}},
        TraceCase{"Trailer", true, {0x10, 0x04}, {"      42 ms  ->  10 04     DLE EOT"}},
        TraceCase{"ReplyToTheRequest",
                  false,
                  {0x10, 0x06, 0x02},
                  {"      42 ms  <-  10 06 02  DLE ACK STX"}},
        // Function codes and data fields are numbers, whatever their bytes.
        TraceCase{"FunctionCodeUnnamed", true, {0x04}, {"      42 ms  ->  04"}},
        TraceCase{"DataFieldUnnamed",
                  true,
                  {0x04, 0x06, 0x10, 0x10, 0x10, 0x10},
                  {"      42 ms  ->  04 06 10 10 10 10"}},
        TraceCase{"LongPieceWraps",
                  false,
                  {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x12, 0x34},
                  {"      42 ms  <-  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
                   "                12 34"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Banner, DrawsTheBoxInUnicodeOrAsciiAndDropsTheBackspace) {
    const std::string banner = "\b\n\xC9\xCD\xBB\n\xBA x \xBA\n\xC8\xCD\xBC";
    EXPECT_EQ(vidid::cli::BannerText(banner, true), "\n╔═╗\n║ x ║\n╚═╝");
    EXPECT_EQ(vidid::cli::BannerText(banner, false), "\n+=+\n| x |\n+=+");
    EXPECT_EQ(vidid::cli::BannerText("\xC4\xB3\xDA\xFE", true), "─│┌?")
        << "outside the box block: '?'";
}

TEST(Word, ShowsTheChosenFormat) {
    using vidid::cli::ValueFormat;
    EXPECT_EQ(vidid::cli::WordText(4660, ValueFormat::Both), " 4660  0x1234");
    EXPECT_EQ(vidid::cli::WordText(65535, ValueFormat::Decimal), "65535");
    EXPECT_EQ(vidid::cli::WordText(0x00AB, ValueFormat::Hex), "0x00AB");
    EXPECT_EQ(vidid::cli::WordText(0x8001, ValueFormat::Binary), "1000 0000 0000 0001");
}

struct DurationCase {
    const char *text;
    std::uint64_t bareUnitMs;
    std::optional<std::uint64_t> ms;
};

TEST(Duration, TakesUnitsAndKeepsTheMeaningOfABareNumber) {
    for (const DurationCase &c : {
             DurationCase{"400ms", 10, 400}, DurationCase{"2s", 1, 2000},
             DurationCase{"1.5s", 10, 1500}, DurationCase{"0.25s", 1, 250},
             DurationCase{"1min", 1, 60000}, DurationCase{"4", 10, 40},
             DurationCase{"1000", 1, 1000}, DurationCase{"0", 1, 0},
             DurationCase{"1.5", 10, std::nullopt},     // a bare number is whole steps
             DurationCase{"0.0001s", 1, std::nullopt},  // no whole millisecond
             DurationCase{"s", 1, std::nullopt},       DurationCase{"ms", 1, std::nullopt},
             DurationCase{"-1s", 1, std::nullopt},     DurationCase{"2h", 1, std::nullopt},
             DurationCase{"1.s", 1, std::nullopt},     DurationCase{"", 1, std::nullopt},
             DurationCase{"9999999999999ms", 1, std::nullopt},
         }) {
        EXPECT_EQ(vidid::cli::DurationMs(c.text, c.bareUnitMs), c.ms) << "'" << c.text << "'";
    }
    EXPECT_EQ(vidid::cli::MillisecondsText(400), "400 ms");
    EXPECT_EQ(vidid::cli::MillisecondsText(1500), "1.5 s");
    EXPECT_EQ(vidid::cli::MillisecondsText(60000), "60 s");
}

TEST(Records, QuoteCsvCellsAndEscapeJsonAsTheirReadersNeed) {
    using vidid::cli::Field;
    const vidid::cli::Record record = {
        Field::Number("db", 5), Field::Null("bit"), Field::Text("note", "a, \"b\"\nc"),
        Field::Text("plain", "x"), Field::Bool("ok", false), Field::Number("ms", -12)};
    EXPECT_EQ(vidid::cli::CsvHeader(record), "db,bit,note,plain,ok,ms");
    EXPECT_EQ(vidid::cli::CsvRow(record), "5,,\"a, \"\"b\"\"\nc\",x,false,-12");
    EXPECT_EQ(vidid::cli::JsonObject(record),
              R"({"db":5,"bit":null,"note":"a, \"b\"\nc","plain":"x","ok":false,"ms":-12})");
    EXPECT_EQ(vidid::cli::JsonString(std::string("\x01\\\t") + "\xE2\x95\x90"),
              "\"\\u0001\\\\\\t\xE2\x95\x90\"")
        << "control bytes escaped, UTF-8 kept";
    // A port name given as a stray byte: the records stay UTF-8.
    const vidid::cli::Record stray = {Field::Text("port", "a\xFF,b")};
    EXPECT_EQ(vidid::cli::CsvRow(stray), "\"a\xEF\xBF\xBD,b\"");
    EXPECT_EQ(vidid::cli::JsonObject(stray), "{\"port\":\"a\xEF\xBF\xBD,b\"}");
}

TEST(Records, EachByteThatIsNotUtf8BecomesAReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        const char *name;
        std::string text;
        std::string valid;
    };
    for (const Case &c : {
             Case{"AsciiAndEveryLength", "a\xC3\xA9\xE2\x95\x90\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x95\x90\xF0\x9F\x98\x80"},
             Case{"LoneByte", "\xFF", r},
             Case{"LoneContinuation", "x\x80y", "x" + r + "y"},
             Case{"CutSequence", "\xE2\x95", r + r},
             Case{"CutBeforeAnotherCharacter", "\xE2\x95x", r + r + "x"},
             Case{"Overlong", "\xC0\xAF\xE0\x80\xAF", r + r + r + r + r},
             Case{"Surrogate", "\xED\xA0\x80", r + r + r},
             Case{"BeyondU10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
             Case{"LargestCharacter", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
             Case{"Empty", "", ""},
         }) {
        EXPECT_EQ(vidid::cli::ValidUtf8(c.text), c.valid) << c.name;
    }
}

}  // namespace
