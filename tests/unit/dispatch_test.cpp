// SPDX-License-Identifier: MIT
// The entry point, the operation table, the ended flag and GetNuvInfo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "support/test_platform.h"

namespace {

using vidid::testing::TestPlatform;

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override { TestPlatform::Get().Reset(); }
    static std::int32_t Call(std::uint32_t operation, void *params = nullptr) {
        CallBlock block{};
        block.operation = operation;
        block.params = params;
        return NuvMain(&block);
    }
};

TEST_F(Dispatch, CodesOutsideTheTableAndEmptyRowsFailSilently) {
    for (std::uint32_t code : {0U, 17U, 0xFFFFFFFFU, 8U, 9U, 16U}) {
        EXPECT_EQ(Call(code), NUV_FAILED) << "operation " << code;
    }
    EXPECT_TRUE(TestPlatform::Get().events.empty()) << "dispatch must log nothing";
}

TEST_F(Dispatch, BlockWriteRefusesWhateverTheCallBlockHolds) {
    CallBlock block;
    std::memset(&block, 0xA5, sizeof block);
    block.operation = NUV_BLOCK_WRITE;
    EXPECT_EQ(NuvMain(&block), NUV_REFUSED);
    EXPECT_TRUE(TestPlatform::Get().events.empty());
}

TEST_F(Dispatch, GetNuvInfoFillsTheRecordWithoutAContext) {
    DriverInfo first;
    std::memset(&first, 0xEE, sizeof first);
    CallBlock block{};  // no context
    block.operation = NUV_GET_NUV_INFO;
    block.params = &first;
    block.unused = 0xDEADBEEF;  // has no effect
    ASSERT_EQ(NuvMain(&block), NUV_DONE);

    EXPECT_EQ(first.word70, 70U);
    EXPECT_EQ(first.contextSize, 596U);
    EXPECT_EQ(first.timeout, 4U);
    EXPECT_EQ(first.lineSettings.baud, 9600);
    EXPECT_EQ(first.lineSettings.dataBits, 8);
    EXPECT_EQ(first.lineSettings.stopBits, 2);
    EXPECT_EQ(first.lineSettings.parity, 2);
    EXPECT_EQ(first.word1, 1U);
    EXPECT_EQ(TestPlatform::Get().MessageTexts(),
              std::vector<std::string>{"VIDID> GetNuvInfo() exited"});
    EXPECT_EQ(TestPlatform::Get().messages[0].level, 8);

    // The short name, its terminator, then the models right behind it.
    EXPECT_STREQ(first.shortName, "Siemens S5 1xx-U ");
    EXPECT_EQ(first.shortName[18], '9');
    EXPECT_STREQ(first.shortName + 18, "95U, 100U and 115U through programming port");

    DriverInfo second;
    std::memset(&second, 0xEE, sizeof second);  // the same padding as the first
    block.params = &second;
    ASSERT_EQ(NuvMain(&block), NUV_DONE);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0) << "two calls differ";
}

TEST_F(Dispatch, BannerIsTheBoxByteForByte) {
    DriverInfo info{};
    ASSERT_EQ(Call(NUV_GET_NUV_INFO, &info), NUV_DONE);
    std::string expected = "\x08\x0A\xC9";
    expected += std::string(72, '\xCD') + "\xBB\x0A\xBA";
    expected += "  VIDID: Siemens S5 100-U Family PLC, through programming port (32-bit) ";
    expected += "\xBA\x0A\xC8" + std::string(72, '\xCD') + "\xBC";
    ASSERT_EQ(expected.size(), 226U);
    EXPECT_EQ(std::string(info.banner), expected);
}

// The flag cannot be cleared once set, so the ended driver lives in a child
// process of its own. Reads and writes are refused, since they did nothing;
// every other code is answered 0.
int EndedDriverMismatches() {
    int mismatches = 0;
    vidid::SetEnded();
    for (std::uint32_t code = 0; code <= 17; ++code) {
        CallBlock block{};
        block.operation = code;
        DriverInfo info;
        std::memset(&info, 0x5A, sizeof info);
        const DriverInfo untouched = info;
        block.params = &info;
        const bool data =
            code == NUV_SINGLE_READ || code == NUV_BLOCK_READ || code == NUV_SINGLE_WRITE;
        if (NuvMain(&block) != (data ? NUV_REFUSED : NUV_DONE)) ++mismatches;
        if (std::memcmp(&info, &untouched, sizeof info) != 0) ++mismatches;
    }
    CallBlock invalid{};
    invalid.operation = 0xFFFFFFFFU;
    if (NuvMain(&invalid) != NUV_DONE) ++mismatches;
    if (!TestPlatform::Get().events.empty()) ++mismatches;
    return mismatches;
}

TEST(DispatchDeathTest, EndedDriverRefusesReadsAndWritesAnswersZeroToTheRestAndTouchesNothing) {
    EXPECT_EXIT(std::exit(EndedDriverMismatches()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
