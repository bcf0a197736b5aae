// SPDX-License-Identifier: MIT
// The gate address parser: Parse, SingleParse and BlockParse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "host/channel.h"
#include "plc/parse.h"
#include "support/test_platform.h"

namespace {

using vidid::testing::TestPlatform;

// What the host had in the record before the call; an output still holding
// it was not written.
constexpr unsigned char kFill = 0xA5;
constexpr std::uint32_t kKept = 0xA5A5A5A5U;
constexpr std::int32_t kKeptBit = static_cast<std::int32_t>(kKept);

enum class Via { kParse, kSingle, kBlock };

ParseRecord HostRecord(const char *text, std::int32_t gateType = 0, std::int32_t blockSize = 0) {
    ParseRecord record;
    std::memset(&record, kFill, sizeof record);
    record.addressText = text;
    record.gateType = gateType;
    record.blockSize = blockSize;
    return record;
}

std::int32_t Call(Via via, ParseRecord &record) {
    if (via == Via::kParse) return vidid::Parse(record);
    CallBlock block = vidid::host::Channel(NuvMain, 0).Block(0, &record);
    return via == Via::kSingle ? vidid::SingleParse(block) : vidid::BlockParse(block);
}

std::string CharacterMessage(int position, const std::string &copy) {
    return "VIDID> Parse() Illegal character " + std::to_string(position) + " in '" + copy + "'";
}

const std::string kNone;
const std::string kDbMessage = "VIDID> Parse() Illegal DB number";
const std::string kWordMessage = "VIDID> Parse() Illegal nibble address";
const std::string kBitMessage = "VIDID> Parse() Illegal bitnumber";
const std::string kAnalogMessage = "VIDID> SingleParse() Gate type should be analog 16-bit";
const std::string kDigitalMessage = "VIDID> SingleParse() Gate type should be DIGITAL";
const std::string kBlockBitMessage = "VIDID> BlockParse() digital gates not allowed as block";
const std::string kBlockSizeMessage = "VIDID> BlockParse() block size out of range (0-255)";

class Parser : public ::testing::Test {
protected:
    void SetUp() override { TestPlatform::Get().Reset(); }

    // The one message logged, at level 8, or none.
    static void ExpectMessage(const std::string &expected) {
        const auto &messages = TestPlatform::Get().messages;
        if (expected.empty()) {
            EXPECT_TRUE(messages.empty()) << "accepted address logged " << messages[0].text;
            return;
        }
        ASSERT_EQ(messages.size(), 1U) << "a refusal logs exactly one message";
        EXPECT_EQ(messages[0].text, expected);
        EXPECT_EQ(messages[0].level, 8);
    }
};

struct Case {
    const char *name;
    const char *text;
    Via via;
    std::int32_t gateType;
    std::int32_t blockSize;
    std::int32_t result;
    std::uint32_t dbNumber;
    std::uint32_t wordNumber;
    std::int32_t bitNumber;
    std::string message;
};

const Case kCases[] = {
    // Whole words and bit numbers.
    {"six characters", "012034", Via::kParse, 0, 0, 0, 12, 34, -1, kNone},
    {"two trailing blanks", "012034  ", Via::kParse, 0, 0, 0, 12, 34, -1, kNone},
    {"two-digit bit 05", "01203405", Via::kParse, 0, 0, 0, 12, 34, 5, kNone},
    {"two-digit bit 15", "01203415", Via::kParse, 0, 0, 0, 12, 34, 15, kNone},
    {"bit 16 too large", "01203416", Via::kParse, 0, 0, 1, 12, 34, kKeptBit, kBitMessage},
    {"2 not allowed at 6", "01203420", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(6, "01203420 ")},
    {"seven characters", "0120341", Via::kParse, 0, 0, 0, 12, 34, 1, kNone},
    {"digit then blank", "0120341 ", Via::kParse, 0, 0, 0, 12, 34, 1, kNone},
    {"blank then digit", "012034 7", Via::kParse, 0, 0, 0, 12, 34, 7, kNone},
    {"largest numbers", "255255", Via::kParse, 0, 0, 0, 255, 255, -1, kNone},
    {"zero numbers", "000000", Via::kParse, 0, 0, 0, 0, 0, -1, kNone},
    {"DB 256", "256000", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit, kDbMessage},
    {"word 256", "000256", Via::kParse, 0, 0, 1, 0, kKept, kKeptBit, kWordMessage},
    {"word 299", "012299", Via::kParse, 0, 0, 1, 12, kKept, kKeptBit, kWordMessage},
    {"DB 300", "300000", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(0, "300000   ")},
    {"five characters", "01203", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(5, "01203    ")},
    {"empty text", "", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(0, "         ")},

    // Positions 8 to 10 are not tested; 8 joins the bit only after a blank.
    {"blank, 1, 5", "012034 15", Via::kParse, 0, 0, 0, 12, 34, 15, kNone},
    {"blank, 7, 5", "012034 75", Via::kParse, 0, 0, 1, 12, 34, kKeptBit, kBitMessage},
    {"width of two after the blank", "012034 159", Via::kParse, 0, 0, 0, 12, 34, 15, kNone},
    {"two digits leave 8 out", "012034109", Via::kParse, 0, 0, 0, 12, 34, 10, kNone},
    {"blank, digit, letter", "012034 5x", Via::kParse, 0, 0, 0, 12, 34, 5, kNone},
    {"two blanks then a digit", "012034  9", Via::kParse, 0, 0, 0, 12, 34, -1, kNone},
    {"eleven characters", "012034 15ab", Via::kParse, 0, 0, 0, 12, 34, 15, kNone},

    // Letters, signs and other characters.
    {"letter at 0", "A12034", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(0, "A12034   ")},
    {"sign at 0", "+12034", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(0, "+12034   ")},
    {"blank at 0", " 12034", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(0, " 12034   ")},
    {"letter at 1", "0B2034", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(1, "0B2034   ")},
    {"letter at 2", "01c034", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(2, "01c034   ")},
    {"sign at 3", "012-34", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(3, "012-34   ")},
    {"3 at 3", "012334", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(3, "012334   ")},
    {"point at 4", "0120.4", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(4, "0120.4   ")},
    {"letter at 5", "01203x", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(5, "01203x   ")},
    {"sign at 6", "012034-5", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(6, "012034-5 ")},
    {"tab at 6", "012034\t5", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(6, "012034\t5 ")},
    {"sign at 7", "0120341+", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(7, "0120341+ ")},

    // Longer than 11 characters: refused at 11, showing the first 11.
    {"twelve characters", "012034 15abc", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(11, "012034 15ab")},
    {"thirteen characters", "0120340512345", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(11, "01203405123")},
    {"twelve letters", "ABCDEFGHIJKL", Via::kParse, 0, 0, 1, kKept, kKept, kKeptBit,
     CharacterMessage(11, "ABCDEFGHIJK")},

    // Gate types of a single gate.
    {"word, type 0", "012034", Via::kSingle, 0, 0, 0, 12, 34, -1, kNone},
    {"word, type 1", "012034", Via::kSingle, 1, 0, 0, 12, 34, -1, kNone},
    {"word, type 2", "012034", Via::kSingle, 2, 0, 0, 12, 34, -1, kNone},
    {"word, type 4", "012034", Via::kSingle, 4, 0, 0, 12, 34, -1, kNone},
    {"word, type 5", "012034", Via::kSingle, 5, 0, 0, 12, 34, -1, kNone},
    {"word, type 3", "012034", Via::kSingle, 3, 0, 1, 12, 34, -1, kAnalogMessage},
    {"word, type 6", "012034", Via::kSingle, 6, 0, 1, 12, 34, -1, kAnalogMessage},
    {"word, type -1", "012034", Via::kSingle, -1, 0, 1, 12, 34, -1, kAnalogMessage},
    {"bit, type 6", "01203405", Via::kSingle, 6, 0, 0, 12, 34, 5, kNone},
    {"bit, type 0", "01203405", Via::kSingle, 0, 0, 1, 12, 34, 5, kDigitalMessage},
    {"bit, type 7", "01203405", Via::kSingle, 7, 0, 1, 12, 34, 5, kDigitalMessage},
    {"single, bad text", "256000", Via::kSingle, 0, 0, 1, kKept, kKept, kKeptBit, kDbMessage},

    // Block gates.
    {"block of 0", "012034", Via::kBlock, 0, 0, 0, 12, 34, -1, kNone},
    {"block of 255", "012034", Via::kBlock, 0, 255, 0, 12, 34, -1, kNone},
    {"block, any gate type", "012034", Via::kBlock, 3, 10, 0, 12, 34, -1, kNone},
    {"block of 256", "012034", Via::kBlock, 0, 256, 1, 12, 34, -1, kBlockSizeMessage},
    {"block of -1", "012034", Via::kBlock, 0, -1, 1, 12, 34, -1, kBlockSizeMessage},
    {"block of INT32_MIN", "012034", Via::kBlock, 0, INT32_MIN, 1, 12, 34, -1,
     kBlockSizeMessage},
    {"bit as block", "01203405", Via::kBlock, 0, 10, 1, 12, 34, 5, kBlockBitMessage},
    {"bit as bad block", "01203405", Via::kBlock, 0, -1, 1, 12, 34, 5, kBlockBitMessage},
    {"block, bad text", "01203", Via::kBlock, 0, 10, 1, kKept, kKept, kKeptBit,
     CharacterMessage(5, "01203    ")},
};

TEST_F(Parser, DecodesChecksAndRefusesAddresses) {
    for (const Case &row : kCases) {
        SCOPED_TRACE(row.name);
        TestPlatform::Get().Reset();
        ParseRecord record = HostRecord(row.text, row.gateType, row.blockSize);
        EXPECT_EQ(Call(row.via, record), row.result);
        EXPECT_EQ(record.dbNumber, row.dbNumber);
        EXPECT_EQ(record.wordNumber, row.wordNumber);
        EXPECT_EQ(record.bitNumber, row.bitNumber);
        ExpectMessage(row.message);
    }
}

// Each kind of refusal writes exactly the outputs reached before it; the rest
// of the record, inputs included, stays as the host left it.
TEST_F(Parser, RefusalsWriteOnlyTheOutputsReached) {
    struct Refusal {
        const char *name;
        const char *text;
        bool constants;
        std::uint32_t dbNumber;
        std::uint32_t wordNumber;
    };
    const Refusal refusals[] = {
        {"illegal character", "01A034", false, kKept, kKept},
        {"DB number", "256000", true, kKept, kKept},
        {"word number", "000256", true, 0, kKept},
        {"bit number", "01203416", true, 12, 34},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ParseRecord record = HostRecord(refusal.text, 5, 7);
        ParseRecord expected = record;
        if (refusal.constants) {
            expected.word48 = 48;
            expected.word16 = 16;
        }
        expected.dbNumber = refusal.dbNumber;
        expected.wordNumber = refusal.wordNumber;
        ASSERT_EQ(vidid::Parse(record), NUV_REFUSED);
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0)
            << "word48 " << record.word48 << " word16 " << record.word16 << " db "
            << record.dbNumber << " word " << record.wordNumber << " bit " << record.bitNumber;
    }
}

TEST_F(Parser, AcceptedAddressSetsTheConstantsAndKeepsTheInputs) {
    ParseRecord record = HostRecord("01203405", 6, 300);
    ASSERT_EQ(vidid::Parse(record), NUV_DONE);
    EXPECT_EQ(record.word48, 48U);
    EXPECT_EQ(record.word16, 16U);
    EXPECT_EQ(record.unused, kKept);
    EXPECT_EQ(record.gateType, 6);
    EXPECT_EQ(record.blockSize, 300);
}

TEST_F(Parser, HostReachesTheParsersThroughNuvMain) {
    struct Call {
        std::uint32_t operation;
        const char *text;
        std::int32_t gateType;
        std::int32_t blockSize;
        std::int32_t result;
        std::string message;
    };
    const Call calls[] = {
        {NUV_SINGLE_ADDRESS_PARSER, "01203405", 6, 0, NUV_DONE, kNone},
        {NUV_SINGLE_ADDRESS_PARSER, "012034", 6, 0, NUV_REFUSED, kAnalogMessage},
        {NUV_BLOCK_ADDRESS_PARSER, "012034", 0, 255, NUV_DONE, kNone},
        {NUV_BLOCK_ADDRESS_PARSER, "012034", 0, 256, NUV_REFUSED, kBlockSizeMessage},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(std::to_string(call.operation) + " " + call.text);
        TestPlatform::Get().Reset();
        ParseRecord record = HostRecord(call.text, call.gateType, call.blockSize);
        EXPECT_EQ(vidid::host::Channel(NuvMain, 0).Call(call.operation, &record), call.result);
        EXPECT_EQ(record.dbNumber, 12U);
        EXPECT_EQ(record.wordNumber, 34U);
        ExpectMessage(call.message);
    }
}

// Heap buffers of exactly the text's size, so that a read past the bytes the
// parser needs is caught by the address sanitizer.
TEST_F(Parser, ReadsNoMoreOfTheTextThanItNeeds) {
    constexpr std::size_t kLong = 4096;
    const auto longText = std::make_unique<char[]>(kLong);
    std::memset(longText.get(), '0', kLong - 1);
    longText[kLong - 1] = '\0';
    ParseRecord record = HostRecord(longText.get());
    EXPECT_EQ(vidid::Parse(record), NUV_REFUSED);
    ExpectMessage(CharacterMessage(11, "00000000000"));

    // Twelve characters and no terminator: the twelfth is the last byte read.
    TestPlatform::Get().Reset();
    const auto unterminated = std::make_unique<char[]>(12);
    std::memcpy(unterminated.get(), "012034 15abc", 12);
    record = HostRecord(unterminated.get());
    EXPECT_EQ(vidid::Parse(record), NUV_REFUSED);
    ExpectMessage(CharacterMessage(11, "012034 15ab"));

    // Eleven characters and the terminator fill the buffer exactly.
    TestPlatform::Get().Reset();
    const auto eleven = std::make_unique<char[]>(12);
    std::memcpy(eleven.get(), "01203415abc", 12);
    record = HostRecord(eleven.get());
    EXPECT_EQ(vidid::Parse(record), NUV_DONE);
    EXPECT_EQ(record.bitNumber, 15);
    ExpectMessage(kNone);
}

}  // namespace
