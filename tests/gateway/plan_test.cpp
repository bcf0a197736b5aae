// SPDX-License-Identifier: MIT
// The reads that cover a scan's tags: contiguous words in one read, a gap
// joined where one longer read costs less line time than two, on both sides
// of the gap where joining just pays; never past the largest block, never a
// tag split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/plan.h"

namespace {

using vidid::cli::gateway::LineTiming;
using vidid::cli::gateway::PlannedRead;
using vidid::cli::gateway::PlanReads;
using vidid::cli::gateway::ReadCost;
using vidid::cli::gateway::WordRun;

std::string Text(const std::vector<PlannedRead> &reads) {
    std::string text;
    for (const PlannedRead &read : reads) {
        text += (text.empty() ? "" : " ") + std::to_string(read.db) + "." +
                std::to_string(read.first) + "+" + std::to_string(read.count);
    }
    return text;
}

constexpr LineTiming k9600{9600, 12, 0};
constexpr LineTiming kGap10{9600, 12, 10};

struct PlanCase {
    const char *name;
    std::vector<WordRun> runs;
    LineTiming timing;
    const char *reads;  // db.first+count, in order
};

TEST(ScanPlan, ReadsCoverTheTagsInTheLeastLineTime) {
    // 86 characters a read, 2 and a bit a word: a gap of 42 words costs less
    // than a second read, one of 43 more.
    for (const PlanCase &c : {
             PlanCase{
                 "contiguous tags, one read", {{5, 3, 1}, {5, 0, 2}, {5, 2, 1}}, k9600, "5.0+4"},
             PlanCase{"a word and bits of it", {{5, 10, 1}, {5, 10, 1}, {5, 9, 2}}, k9600, "5.9+2"},
             PlanCase{"gap of 42 words: joined", {{5, 0, 1}, {5, 43, 2}}, k9600, "5.0+45"},
             PlanCase{"gap of 43 words: apart", {{5, 0, 1}, {5, 44, 2}}, k9600, "5.0+1 5.44+2"},
             // DB 16 travels doubled: its reads cost two characters more.
             PlanCase{"DB 16, gap of 43: joined", {{16, 0, 1}, {16, 44, 1}}, k9600, "16.0+45"},
             PlanCase{
                 "DB 16, gap of 44: apart", {{16, 0, 1}, {16, 45, 1}}, k9600, "16.0+1 16.45+1"},
             // 20 pieces after a gap of 10 ms each: 200 ms more a read.
             PlanCase{"10 ms gap, gap of 122: joined", {{5, 0, 1}, {5, 123, 1}}, kGap10, "5.0+124"},
             PlanCase{
                 "10 ms gap, gap of 123: apart", {{5, 0, 1}, {5, 124, 1}}, kGap10, "5.0+1 5.124+1"},
             PlanCase{"never past 255 words", {{5, 0, 1}, {5, 255, 1}}, kGap10, "5.0+1 5.255+1"},
             PlanCase{
                 "a tag is never split", {{5, 0, 128}, {5, 128, 128}}, k9600, "5.0+128 5.128+128"},
             PlanCase{"a long tag holds a short one",
                      {{5, 0, 200}, {5, 50, 1}, {5, 201, 1}},
                      k9600,
                      "5.0+202"},
             PlanCase{"DBs are read apart", {{6, 0, 1}, {5, 255, 1}}, k9600, "5.255+1 6.0+1"},
             PlanCase{"the best of three: two joined, one apart",
                      {{5, 0, 1}, {5, 30, 1}, {5, 100, 1}},
                      k9600,
                      "5.0+31 5.100+1"},
             PlanCase{"a run past its DB is left out", {{5, 250, 10}, {7, 0, 1}}, k9600, "7.0+1"},
         }) {
        EXPECT_EQ(Text(PlanReads(c.runs, c.timing)), c.reads) << c.name;
    }
}

TEST(ScanPlan, EachReadNamesTheRunsItCarriesWhole) {
    const std::vector<WordRun> runs = {{5, 60, 2}, {5, 0, 2}, {9, 4, 1}, {5, 2, 1}};
    const std::vector<PlannedRead> reads = PlanReads(runs, k9600);
    ASSERT_EQ(Text(reads), "5.0+3 5.60+2 9.4+1");
    EXPECT_EQ(reads[0].runs, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(reads[1].runs, (std::vector<std::size_t>{0}));
    EXPECT_EQ(reads[2].runs, (std::vector<std::size_t>{2}));
}

TEST(ScanPlan, AReadCostsItsDialoguesCharactersAtTheLineRate) {
    // 86 + 2 x 255 characters and a DLE in 256 bytes, 1.25 ms each at 9600 8E2.
    EXPECT_DOUBLE_EQ(ReadCost::Characters(5, 255), 86 + 510 * (1 + 1.0 / 256));
    EXPECT_NEAR(ReadCost::Seconds(5, 1, k9600), 88.0078125 * 0.00125, 1e-12);
    EXPECT_NEAR(ReadCost::Seconds(5, 1, kGap10) - ReadCost::Seconds(5, 1, k9600), 0.2, 1e-12);
}

}  // namespace
