// SPDX-License-Identifier: MIT
// The writes a value of a tag becomes: one SingleWrite, a bit write, or one
// SingleWrite a word, high word first, and only where the tag and its line
// allow it.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plant/fixture.h"
#include "plant/write.h"

namespace {

using namespace vidid::cli::plant;
using vidid::cli::Address;

// At DB 20 word 7, writable unless told otherwise.
Tag MakeTag(Format format, bool writable = true, bool split = false) {
    return vidid::plant_test::TagAt(7, format, writable, split);
}

TEST(Write, EachTypeBecomesItsWritesInOrder) {
    const struct {
        const char *name;
        Tag tag;
        const char *value;
        std::vector<WordWrite> writes;
    } cases[] = {
        {"one word, one SingleWrite", MakeTag({Type::kKF}), "-2", {{{20, 7, -1}, 0xFFFE}}},
        {"a bool, one bit write", MakeTag({Type::kBool, 0, 3}), "true", {{{20, 7, 3}, 1}}},
        {"a bool cleared", MakeTag({Type::kBool, 0, 15}), "0", {{{20, 7, 15}, 0}}},
        {"KG: high word first", MakeTag({Type::kKG}, true, true), "12.5",
         {{{20, 7, -1}, 0x0464}, {{20, 8, -1}, 0x0000}}},
        {"int32: high word first", MakeTag({Type::kInt32}, true, true), "-2",
         {{{20, 7, -1}, 0xFFFF}, {{20, 8, -1}, 0xFFFE}}},
        {"KS of one word", MakeTag({Type::kKS, 2}), "OK", {{{20, 7, -1}, 0x4F4B}}},
        {"KS of three words", MakeTag({Type::kKS, 6}, true, true), "AB",
         {{{20, 7, -1}, 0x4142}, {{20, 8, -1}, 0x2020}, {{20, 9, -1}, 0x2020}}},
    };
    for (const auto &c : cases) {
        const WritePlan plan = PlanWrite(c.tag, Policy{}, c.value);
        ASSERT_TRUE(plan.value) << c.name << ": " << plan.why;
        EXPECT_EQ(*plan.value, c.writes) << c.name;
    }
    Tag scaled = MakeTag({Type::kKF, 0, -1, Scaling{0, 27648, 0, 100}});
    EXPECT_EQ(PlanWrite(scaled, Policy{}, 50.0).value, (std::vector<WordWrite>{{{20, 7, -1}, 13824}}));
}

TEST(Write, RefusedWithWhyWhereTheTagOrItsLineTakesNone) {
    std::bitset<256> otherDbs;
    otherDbs.set(21);
    const struct {
        const char *name;
        Tag tag;
        Policy policy;
        const char *value;
        const char *why;
    } cases[] = {
        {"not writable", MakeTag({Type::kKF}, false), {}, "5", "not writable"},
        {"a read-only line", MakeTag({Type::kKF}), {true, std::nullopt, {}}, "5", "no writes to DB 20"},
        {"a DB the line does not write", MakeTag({Type::kKF}), {false, otherDbs, {}}, "5",
         "no writes to DB 20"},
        {"two words without allow_split_write", MakeTag({Type::kKG}), {}, "1", "allow_split_write"},
        {"KS of two words without it", MakeTag({Type::kKS, 4}), {}, "AB", "allow_split_write"},
        {"a value the type cannot hold", MakeTag({Type::kKF}), {}, "40000", "press1.value: 40000"},
    };
    for (const auto &c : cases) {
        const WritePlan plan = PlanWrite(c.tag, c.policy, c.value);
        EXPECT_FALSE(plan.value) << c.name;
        EXPECT_NE(plan.why.find(c.why), std::string::npos) << c.name << ": " << plan.why;
    }
}

TEST(Write, MadeInOrderUpToTheFirstThatFails) {
    const Tag tag = MakeTag({Type::kInt32}, true, true);
    const WritePlan plan = PlanWrite(tag, Policy{}, "65536");
    ASSERT_TRUE(plan.value) << plan.why;
    for (const std::size_t failing : {0U, 1U, 2U}) {
        vidid::plant_test::WordsChannel channel;
        channel.words = {{7, 0x0000}, {8, 0xFFFF}};  // 65535
        if (failing > 0) channel.failWrite = failing;
        const Applied applied = ApplyWrites(channel, *plan.value);
        const std::size_t done = failing == 0 ? 2 : failing - 1;
        EXPECT_EQ(applied.done, done) << "failing at write " << failing;
        EXPECT_EQ(applied.result, failing == 0 ? NUV_DONE : NUV_FAILED);
        if (failing != 0) {
            EXPECT_EQ(applied.diagnosis.cause, vidid::cli::Cause::kNoAnswer);
        }
        // Nothing is written after a failure: the first word alone is the torn 131071.
        EXPECT_EQ(channel.calls.size(), failing == 0 ? 2U : failing) << "failing at write " << failing;
        const std::uint32_t held = (channel.words[7] << 16) | channel.words[8];
        EXPECT_EQ(held, failing == 0 ? 65536U : failing == 2 ? 131071U : 65535U);
    }
}

}  // namespace
