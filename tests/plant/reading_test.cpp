// SPDX-License-Identifier: MIT
// A tag read through a driver channel: the one read it takes, its value and
// quality, the cause when the line fails; and which readings are news.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plant/reading.h"
#include "plant/fixture.h"

namespace {

using namespace vidid::cli::plant;
using vidid::cli::Address;
using vidid::cli::Cause;
using vidid::cli::ChannelSettings;
using vidid::cli::Diagnosis;
using vidid::plant_test::TagAt;
using vidid::plant_test::WordsChannel;

TEST(ReadTag, OneReadOfAllItsWords) {
    const struct {
        const char *name;
        Tag tag;
        const char *call;
        const char *text;
    } cases[] = {
        {"a word", TagAt(3, {Type::kKF}), "SingleRead 20.3.-1", "-2"},
        {"a bool reads its whole word", TagAt(3, {Type::kBool, 0, 4}), "SingleRead 20.3.-1", "true"},
        {"KG in one BlockRead", TagAt(4, {Type::kKG}), "BlockRead 20.4.-1 2", "12.5"},
        {"KS of 3 characters in 2 words", TagAt(4, {Type::kKS, 3}), "BlockRead 20.4.-1 2",
         "\\x04d\\x00"},
    };
    for (const auto &c : cases) {
        WordsChannel channel;
        channel.words = {{3, 0xFFFE}, {4, 0x0464}, {5, 0x0000}};
        const TagReading reading = ReadTag(channel, c.tag);
        EXPECT_EQ(channel.calls, std::vector<std::string>{c.call}) << c.name;
        ASSERT_EQ(reading.quality, Quality::kGood) << c.name << ": " << reading.why;
        EXPECT_EQ(reading.value->text, c.text) << c.name;
    }
}

TEST(ReadTag, BadWithTheLinesCauseOrWithWhatTheWordsHold) {
    WordsChannel channel;
    channel.failReads = true;
    const TagReading failed = ReadTag(channel, TagAt(0, {Type::kKF}));
    EXPECT_EQ(failed.quality, Quality::kBad);
    EXPECT_FALSE(failed.value);
    EXPECT_EQ(failed.why, "nothing answered");
    EXPECT_EQ(failed.cause, Cause::kNoAnswer);
    EXPECT_EQ(failed.result, NUV_FAILED);
    EXPECT_EQ(failed.reason, "VIDID> ReadDBAddr() Receive() error #1 (r=5)");
    EXPECT_EQ(failed.advice, "check the cable");

    channel.failReads = false;
    channel.words = {{0, 0x12A4}};
    const TagReading digit = ReadTag(channel, TagAt(0, {Type::kBcd}));
    EXPECT_EQ(digit.quality, Quality::kBad);
    EXPECT_FALSE(digit.value) << "a BCD digit above 9 is never a number";
    EXPECT_NE(digit.why.find("BCD digit A"), std::string::npos) << digit.why;
    EXPECT_EQ(digit.cause, Cause::kDone) << "the line did its part";
}

TEST(Reporter, NewsIsAChangeOfQualityOrAValueBeyondTheDeadband) {
    const auto good = [](double n) {
        TagReading reading;
        reading.quality = Quality::kGood;
        reading.value = Value{Value::Kind::kNumber, n, NumberText(n), NumberText(n)};
        return reading;
    };
    const auto bad = [](const char *why) {
        TagReading reading;
        reading.why = why;
        return reading;
    };
    const struct {
        TagReading reading;
        bool news;
        const char *what;
    } steps[] = {
        {good(10), true, "the first"},
        {good(10.5), false, "within the deadband"},
        {bad("nothing answered"), true, "gone bad"},
        {bad("nothing answered"), false, "still bad, for the same cause"},
        {bad("no such DB"), true, "bad for another cause"},
        {good(10.5), true, "good again, though within the deadband of the last good"},
        {good(11), false, "measured from 10.5, the last reported"},
        {good(11.6), true, "beyond it"},
    };
    Reporter reporter(1.0);
    for (const auto &step : steps) EXPECT_EQ(reporter.Report(step.reading), step.news) << step.what;
}

}  // namespace
