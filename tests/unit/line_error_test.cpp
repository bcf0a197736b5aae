// SPDX-License-Identifier: MIT
// A byte that arrives damaged, at any receive of any dialogue, fails its
// attempt: what it carried never reaches the host's values or a word written
// back, and the next attempt goes on as after a wrong reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "support/sim_peer.h"
#include "host/channel.h"
#include "support/test_platform.h"

namespace {

using namespace vidid::testing;

constexpr std::uint16_t kUntouched = 0xA5A5;
constexpr std::uint8_t kDb = 5;
constexpr std::uint16_t kStart = 0x0200;
constexpr std::int32_t kWordNumber = 3;
constexpr auto kAddress = static_cast<std::uint16_t>(kStart + 2 * kWordNumber);

// The words the controller holds from kAddress on: a high byte that a damaged
// byte handed over as 0x00 would change, and DLE bytes for the doubled fields.
const std::vector<std::uint16_t> kPresent = {0xFF00, 0x1010, 0x0203};

struct Case {
    const char *name;
    std::uint32_t operation;
    std::int32_t bit;
    std::int32_t words;                      // BlockRead's count
    std::uint16_t value;                     // what SingleWrite writes
    std::vector<std::uint16_t> hostValues;   // a read's values from element 0 on
    std::uint16_t storedWord;                // a write's word in the controller after it
};

const Case kCases[] = {
    {"WordRead", NUV_SINGLE_READ, -1, 1, 0, {kUntouched, 0xFF00}, 0xFF00},
    {"BitRead", NUV_SINGLE_READ, 9, 1, 0, {kUntouched, 1}, 0xFF00},
    {"BlockRead", NUV_BLOCK_READ, -1, 3, 0, kPresent, 0xFF00},
    {"WordWrite", NUV_SINGLE_WRITE, -1, 1, 0x1234, {}, 0x1234},
    {"BitWrite", NUV_SINGLE_WRITE, 0, 1, 1, {}, 0xFF01},
};

// A channel to the controller model whose line damages the chosen bytes.
class DamagedLine {
public:
    DamagedLine(const Case &c, std::vector<std::size_t> damaged) : case_(c) {
        TestPlatform::Get().Reset();
        channel_ = std::make_unique<OpenChannel>();
        model_ = &channel_->Simulate().controller;
        model_->DefineDb(kDb, kStart);
        for (std::size_t i = 0; i < kPresent.size(); ++i) {
            model_->SetWord(static_cast<std::uint16_t>(kAddress + 2 * i), kPresent[i]);
        }
        channel_->device->damagedBytes = std::move(damaged);
        std::fill(std::begin(values_), std::end(values_), kUntouched);
    }

    std::int32_t Run() {
        ReadRequest request{};
        request.dbNumber = kDb;
        request.wordNumber = kWordNumber;
        request.bitNumber = case_.bit;
        request.wordCount = case_.words;
        request.values = values_;
        if (case_.operation == NUV_SINGLE_WRITE) values_[1] = case_.value;
        // A WriteRequest has the same layout.
        return vidid::host::Channel(NuvMain, 0, &channel_->context).Call(case_.operation, &request);
    }

    // What the host and the controller hold now, against what they must.
    std::string Wrong(bool done) const {
        std::string wrong;
        if (case_.operation != NUV_SINGLE_WRITE) {
            for (std::size_t i = 0; i < case_.hostValues.size(); ++i) {
                const std::uint16_t expected = done ? case_.hostValues[i] : kUntouched;
                if (values_[i] != expected) wrong += " value " + std::to_string(i) + " wrong;";
            }
        }
        const std::uint16_t word = done ? case_.storedWord : kPresent[0];
        if (model_->Word(kAddress) != word) {
            wrong += " controller holds " + std::to_string(model_->Word(kAddress)) +
                     " instead of " + std::to_string(word) + ";";
        }
        for (std::size_t i = 1; i < kPresent.size(); ++i) {
            if (model_->Word(static_cast<std::uint16_t>(kAddress + 2 * i)) != kPresent[i]) {
                wrong += " a neighbouring word changed;";
            }
        }
        return wrong;
    }

    std::size_t Delivered() const { return channel_->device->delivered; }

private:
    const Case &case_;
    std::unique_ptr<OpenChannel> channel_;
    vidid::sim::Controller *model_ = nullptr;
    std::uint16_t values_[8];
};

// Index of the first level-32 line-error message, or -1.
long LineErrorAt(const std::vector<Message> &messages) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].level == NUV_LOG_ERROR &&
            messages[i].text.find("() line error (parity)") != std::string::npos) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

TEST(LineError, AtEveryByteOfEveryDialogueFailsTheAttemptAndTheNextOneDoesTheWork) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        DamagedLine clean(c, {});
        ASSERT_EQ(clean.Run(), NUV_DONE);
        ASSERT_EQ(clean.Wrong(true), "");
        const std::size_t bytes = clean.Delivered();  // every reply byte of one attempt
        ASSERT_GE(bytes, 40U) << "a clean run covers the DB query and a second dialogue";

        for (std::size_t n = 0; n < bytes; ++n) {
            SCOPED_TRACE("reply byte " + std::to_string(n) + " of " + std::to_string(bytes));
            DamagedLine line(c, {n});
            ASSERT_EQ(line.Run(), NUV_DONE);
            EXPECT_EQ(line.Wrong(true), "");
            const std::vector<Message> &messages = TestPlatform::Get().messages;
            const long at = LineErrorAt(messages);
            if (at < 0 || static_cast<std::size_t>(at) + 1 >= messages.size()) {
                ADD_FAILURE() << "no line error reported, or no step after it";
                continue;
            }
            // The dialogue names the step whose receive it failed, in attempt 1.
            const Message &step = messages[static_cast<std::size_t>(at) + 1];
            EXPECT_NE(step.text.find("Receive() error #"), std::string::npos) << step.text;
            EXPECT_TRUE(step.text.ends_with("(r=1)")) << step.text;
        }
    }
}

TEST(LineError, OnEveryByteFailsTheOperationAndTouchesNothing) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> all(4096);
        std::iota(all.begin(), all.end(), std::size_t{0});
        DamagedLine line(c, all);
        EXPECT_EQ(line.Run(), NUV_FAILED);
        EXPECT_EQ(line.Wrong(false), "");
        EXPECT_GE(LineErrorAt(TestPlatform::Get().messages), 0);
    }
}

}  // namespace
