// SPDX-License-Identifier: MIT
// Eight channels on eight ptys, each driven from a thread of its own: every
// value comes from the channel's own controller, and every write lands there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/channel.h"
#include "host/driver.h"
#include "host/working_folder.h"
#include "sim/controller.h"
#include "sim/pty_server.h"

namespace {

using vidid::host::Channel;
using vidid::sim::Controller;
using vidid::sim::PtyServer;

constexpr int kChannels = 8;
constexpr int kOperations = 500;
constexpr std::uint32_t kTimeoutUnits = 10;  // no faults: only a stall would wait it out
constexpr std::uint8_t kDb = 16;

// Each controller holds its own memory and its own DB address, so that a
// reply from another channel's controller shows as a wrong value.
std::uint16_t Pattern(int channel, std::uint32_t address) {
    return static_cast<std::uint16_t>((address * 0x0808 + 0x1010) ^ (channel * 0x0111));
}
std::uint16_t DbStart(int channel) { return static_cast<std::uint16_t>(0x1000 + channel * 0x0210); }

thread_local std::vector<std::string> threadMessages;
void Collect(std::int32_t, const char *text) { threadMessages.emplace_back(text); }

struct Line {
    std::unique_ptr<PtyServer> server;
    std::array<std::uint16_t, 256> shadow{};  // the DB's words as they must be
    std::vector<std::string> faults;
    int operations = 0;
    int refused = 0;  // operations refused by the ended driver
};

// Counts operations across the channels, so that EndNuv can come in the middle.
std::atomic<int> operationsDone{0};

constexpr std::uint16_t kUntouched = 0xA5A5;

// One operation's result: done (its values checked by the caller), or, once
// the driver may have ended, refused with the values untouched. A refusal
// stays for good.
enum class Outcome { kDone, kRefused, kFault };

void Drive(NuvMainFunction nuvMain, int number, Line &line, bool endMayCome) {
    Channel channel(nuvMain, static_cast<std::uint32_t>(number + 1));
    const auto fail = [&](const std::string &what) {
        std::string text = "channel " + std::to_string(number) + ": " + what;
        for (const std::string &m : threadMessages) text += "\n  " + m;
        line.faults.push_back(text);
        threadMessages.clear();
    };
    if (channel.ColdStart("./line" + std::to_string(number), kTimeoutUnits) != NUV_DONE) {
        fail("ColdStart failed");
        return;
    }
    std::uint16_t values[66] = {};
    const auto outcome = [&](std::int32_t result, const char *what) {
        if (result == NUV_DONE && line.refused == 0) return Outcome::kDone;
        if (result == NUV_REFUSED && endMayCome) {
            ++line.refused;
            for (std::uint16_t v : values) {
                if (v != kUntouched) {
                    fail(std::string(what) + " refused but changed the values");
                    return Outcome::kFault;
                }
            }
            return Outcome::kRefused;
        }
        fail(std::string(what) + " gave " + std::to_string(result) +
             (line.refused != 0 ? " after a refusal" : ""));
        return Outcome::kFault;
    };
    std::mt19937 random(static_cast<unsigned>(number) + 1);
    for (int i = 0; i < kOperations && line.faults.size() < 5; ++i, ++line.operations) {
        threadMessages.clear();
        ++operationsDone;
        const auto word = std::uniform_int_distribution<std::uint32_t>(0, 191)(random);
        const auto bit = std::uniform_int_distribution<std::int32_t>(0, 15)(random);
        const auto value = static_cast<std::uint16_t>(random());
        std::fill(std::begin(values), std::end(values), kUntouched);
        switch (i % 5) {
            case 0:
                if (outcome(channel.Read(NUV_SINGLE_READ, kDb, word, -1, 1, values),
                            "word read") == Outcome::kDone &&
                    values[1] != line.shadow[word]) {
                    fail("word " + std::to_string(word) + " read as " + std::to_string(values[1]));
                }
                break;
            case 1:
                if (outcome(channel.Read(NUV_SINGLE_READ, kDb, word, bit, 1, values),
                            "bit read") == Outcome::kDone &&
                    values[1] != ((line.shadow[word] >> bit) & 1)) {
                    fail("bit " + std::to_string(bit) + " of word " + std::to_string(word) +
                         " wrong");
                }
                break;
            case 2: {
                const int count = 1 + static_cast<int>(value % 64);
                if (outcome(channel.Read(NUV_BLOCK_READ, kDb, word, -1, count, values),
                            "block read") != Outcome::kDone) {
                    break;
                }
                for (int k = 0; k < count; ++k) {
                    if (values[k] != line.shadow[word + static_cast<std::uint32_t>(k)]) {
                        fail("block word " + std::to_string(word + static_cast<std::uint32_t>(k)) +
                             " wrong");
                        break;
                    }
                }
                break;
            }
            case 3:
                if (outcome(channel.Write(kDb, word, -1, value), "word write") == Outcome::kDone) {
                    line.shadow[word] = value;
                }
                break;
            case 4:
                if (outcome(channel.Write(kDb, word, bit, value & 1), "bit write") ==
                    Outcome::kDone) {
                    line.shadow[word] = static_cast<std::uint16_t>(
                        (value & 1) != 0 ? line.shadow[word] | (1U << bit)
                                         : line.shadow[word] & ~(1U << bit));
                }
                break;
        }
    }
    // An ended driver answers CloseCom with 0 too, and leaves the port open.
    if (channel.Call(NUV_CLOSE_COM) != NUV_DONE) fail("CloseCom failed");
}

// Eight controllers on ptys, each with its own memory and DB address.
class ManyChannels : public ::testing::Test {
protected:
    void SetUp() override {
        operationsDone = 0;
        std::string error;
        ASSERT_TRUE(driver.Load(VIDID_LIBRARY_PATH, error)) << error;
        driver.setLogSink()(Collect);
        ASSERT_TRUE(folder.Ok());
        for (int n = 0; n < kChannels; ++n) {
            Controller model;
            for (std::uint32_t a = 0; a < 0x10000; a += 2) {
                model.SetWord(static_cast<std::uint16_t>(a), Pattern(n, a));
            }
            model.DefineDb(kDb, DbStart(n));
            for (std::uint32_t w = 0; w < lines[n].shadow.size(); ++w) {
                lines[n].shadow[w] = Pattern(n, DbStart(n) + 2 * w);
            }
            lines[n].server = std::make_unique<PtyServer>(std::move(model));
            std::string reason;
            ASSERT_TRUE(lines[n].server->Start(reason)) << reason;
            ASSERT_TRUE(folder.Link("line" + std::to_string(n), lines[n].server->SlavePath()));
        }
    }

    void RunChannels(bool endMayCome) {
        std::vector<std::thread> threads;
        for (int n = 0; n < kChannels; ++n) {
            threads.emplace_back(Drive, driver.nuvMain(), n, std::ref(lines[n]), endMayCome);
        }
        for (std::thread &t : threads) t.join();
    }

    // Every write landed in its channel's controller, and only there.
    void CheckLines() {
        for (int n = 0; n < kChannels; ++n) {
            Line &line = lines[n];
            for (const std::string &fault : line.faults) ADD_FAILURE() << fault;
            EXPECT_EQ(line.operations, kOperations) << "channel " << n;
            for (std::uint32_t w = 0; w < line.shadow.size(); ++w) {
                const std::uint16_t held = line.server->WithController([&](Controller &model) {
                    return model.Word(static_cast<std::uint16_t>(DbStart(n) + 2 * w));
                });
                if (held != line.shadow[w]) {
                    ADD_FAILURE() << "channel " << n << " word " << w << " holds " << held;
                    break;
                }
            }
            line.server->Stop();
        }
    }

    vidid::host::Driver driver;
    vidid::host::WorkingFolder folder{"vidid-channels"};
    std::array<Line, kChannels> lines;
};

TEST_F(ManyChannels, EachThreadSeesOnlyItsOwnController) {
    RunChannels(false);
    CheckLines();
}

// Runs last: the ended driver stays ended while the library is loaded.
TEST_F(ManyChannels, EndNuvInTheMiddleRefusesWhatComesAfterAndLosesNothing) {
    std::atomic<bool> finished{false};
    std::thread ender([this, &finished] {
        while (operationsDone < kChannels * kOperations / 2 && !finished) {
            std::this_thread::yield();
        }
        Channel channel(driver.nuvMain(), 99);
        EXPECT_EQ(channel.Call(NUV_END_NUV), NUV_DONE);
    });
    RunChannels(true);
    finished = true;
    ender.join();
    int refused = 0;
    for (const Line &line : lines) refused += line.refused;
    EXPECT_GT(refused, 0) << "EndNuv came after every operation";
    CheckLines();
}

}  // namespace
