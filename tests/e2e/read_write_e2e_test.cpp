// SPDX-License-Identifier: MIT
// Reads and writes as a host makes them: NuvMain of the loaded library, a
// channel started on a pty, and the controller simulator serving the pty in
// real time. Every value is checked against the simulator's memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/channel.h"
#include "host/driver.h"
#include "host/working_folder.h"
#include "sim/controller.h"
#include "sim/pty_server.h"
#include "vidid/nuv.h"

namespace {

using Clock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;

Texts logged;
// Whether the platform lets this process raise its priority depends on who
// runs the tests; the warnings about it are checked by the unit tests.
void Capture(std::int32_t, const char *text) {
    if (std::strstr(text, "error setting priority") != nullptr ||
        std::strstr(text, "error resetting priority") != nullptr) {
        return;
    }
    logged.push_back(text);
}

constexpr std::uint32_t kTimeoutUnits = 5;  // 50 ms per receive
constexpr std::uint16_t kUntouched = 0xA5A5;

// What the simulator's memory holds at an even address, DLE bytes among it.
std::uint16_t Pattern(std::uint16_t address) {
    return static_cast<std::uint16_t>(address * 0x0808 + 0x1010);
}

vidid::sim::Controller Model() {
    vidid::sim::Controller model;
    for (std::uint32_t a = 0; a < 0x10000; a += 2) {
        model.SetWord(static_cast<std::uint16_t>(a), Pattern(static_cast<std::uint16_t>(a)));
    }
    model.DefineDb(5, 0x0200);
    model.DefineDb(16, 0x1010);
    return model;
}

class ReadWriteOverPty : public ::testing::Test {
protected:
    // The port is reached through a short link in a fresh working directory,
    // so its name fits whatever the pty's number, and no initialisation file
    // is found there.
    void Start(vidid::sim::Controller model) {
        server = std::make_unique<vidid::sim::PtyServer>(std::move(model));
        std::string error;
        ASSERT_TRUE(server->Start(error)) << error;
        ASSERT_TRUE(folder.Ok() && folder.Link("line", server->SlavePath()));
        ASSERT_TRUE(driver.Load(VIDID_LIBRARY_PATH, error)) << error;
        driver.setLogSink()(Capture);
        channel = std::make_unique<vidid::host::Channel>(driver.nuvMain(), 3);
        ASSERT_EQ(channel->ColdStart("./line", kTimeoutUnits, {9600, 8, 2, 0}), NUV_DONE)
            << ::testing::PrintToString(logged);
        logged.clear();
    }
    void TearDown() override {
        if (channel) channel->Call(NUV_CLOSE_COM);
        driver.Unload();
        if (server) server->Stop();
        logged.clear();
    }

    std::int32_t Read(std::uint32_t operation, std::uint32_t db, std::uint32_t word,
                      std::int32_t bit, std::int32_t count) {
        return channel->Read(operation, db, word, bit, count, values);
    }
    std::int32_t Write(std::uint32_t db, std::uint32_t word, std::int32_t bit,
                       std::uint16_t value) {
        return channel->Write(db, word, bit, value);
    }
    std::uint16_t Word(std::uint16_t address) {
        return server->WithController([&](vidid::sim::Controller &c) { return c.Word(address); });
    }
    void Fill() {
        for (std::uint16_t &v : values) v = kUntouched;
    }

    std::unique_ptr<vidid::sim::PtyServer> server;
    vidid::host::WorkingFolder folder{"vidid-rw-e2e"};
    vidid::host::Driver driver;
    std::unique_ptr<vidid::host::Channel> channel;
    std::uint16_t values[256];
};

TEST_F(ReadWriteOverPty, ReadsWordsBitsAndBlocks) {
    ASSERT_NO_FATAL_FAILURE(Start(Model()));
    Fill();
    ASSERT_EQ(Read(NUV_SINGLE_READ, 5, 3, -1, 7), NUV_DONE) << ::testing::PrintToString(logged);
    EXPECT_EQ(values[1], Word(0x206));
    EXPECT_EQ(values[0], kUntouched);

    for (std::int32_t bit : {0, 4, 12, 15}) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        ASSERT_EQ(Read(NUV_SINGLE_READ, 16, 1, bit, 1), NUV_DONE)
            << ::testing::PrintToString(logged);
        EXPECT_EQ(values[1], (Word(0x1012) >> bit) & 1);
    }

    for (std::int32_t count : {1, 2, 9, 100, 255}) {
        SCOPED_TRACE(std::to_string(count) + " words");
        Fill();
        ASSERT_EQ(Read(NUV_BLOCK_READ, 16, 2, -1, count), NUV_DONE)
            << ::testing::PrintToString(logged);
        for (std::int32_t i = 0; i < count; ++i) {
            ASSERT_EQ(values[i], Word(static_cast<std::uint16_t>(0x1014 + 2 * i)))
                << "element " << i;
        }
        EXPECT_EQ(values[count], kUntouched);
    }
    EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
}

TEST_F(ReadWriteOverPty, WritesWordsAndBits) {
    ASSERT_NO_FATAL_FAILURE(Start(Model()));
    ASSERT_EQ(Write(5, 3, -1, 0x1010), NUV_DONE) << ::testing::PrintToString(logged);
    EXPECT_EQ(Word(0x206), 0x1010);
    ASSERT_EQ(Write(16, 0, -1, 0x10FE), NUV_DONE) << ::testing::PrintToString(logged);
    EXPECT_EQ(Word(0x1010), 0x10FE);

    const std::uint16_t before = Word(0x208);
    ASSERT_EQ(Write(5, 4, 15, 1), NUV_DONE) << ::testing::PrintToString(logged);
    EXPECT_EQ(Word(0x208), before | 0x8000);
    ASSERT_EQ(Write(5, 4, 4, 0), NUV_DONE) << ::testing::PrintToString(logged);
    EXPECT_EQ(Word(0x208), (before | 0x8000) & ~0x0010);
    EXPECT_EQ(Word(0x206), 0x1010) << "a neighbour changed";
    EXPECT_EQ(Word(0x20A), Pattern(0x20A)) << "a neighbour changed";

    // What was written reads back through the driver.
    ASSERT_EQ(Read(NUV_BLOCK_READ, 5, 3, -1, 2), NUV_DONE);
    EXPECT_EQ(values[0], 0x1010);
    EXPECT_EQ(values[1], Word(0x208));
    EXPECT_TRUE(logged.empty()) << ::testing::PrintToString(logged);
}

TEST_F(ReadWriteOverPty, RecoversWhenTheFirstTwoAttemptsGetNoAnswer) {
    vidid::sim::Controller model = Model();
    model.faults().FailFirst(2);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(model)));
    Fill();
    ASSERT_EQ(Read(NUV_BLOCK_READ, 5, 0, -1, 10), NUV_DONE) << ::testing::PrintToString(logged);
    for (std::int32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(values[i], Word(static_cast<std::uint16_t>(0x200 + 2 * i)));
    }
    ASSERT_GE(logged.size(), 3U);
    EXPECT_EQ(logged[0], "VIDID> ReadDBAddr() Receive() error #1 (r=1)");
    EXPECT_EQ(logged[1], "VIDID> ReadDBAddr() Receive() error #1 (r=2)");
    EXPECT_EQ(logged.back(), "VIDID> DoRead(), # of retries : 2");
}

TEST_F(ReadWriteOverPty, ASilentControllerFailsWithinFiveTimeOutsAndTheBreak) {
    vidid::sim::Controller model = Model();
    model.faults().FailFirst(1000);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(model)));
    Fill();
    const auto start = Clock::now();
    EXPECT_EQ(Read(NUV_SINGLE_READ, 5, 3, -1, 1), NUV_FAILED);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(took.count(), 5 * 10 * kTimeoutUnits + 550);
    EXPECT_LT(took.count(), 5 * 10 * kTimeoutUnits + 550 + 2000)
        << "the read did not give up in time";
    EXPECT_EQ(values[1], kUntouched);
    ASSERT_EQ(logged.size(), 7U) << ::testing::PrintToString(logged);
    EXPECT_EQ(logged[5], "VIDID> DoRead(), # of retries : 4");
    EXPECT_EQ(logged[6], "VIDID> Single Read() , ret val is 2");

    // A write makes its five attempts with two breaks.
    const auto writeStart = Clock::now();
    EXPECT_EQ(Write(5, 3, -1, 0x1234), NUV_FAILED);
    const auto writeTook =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - writeStart);
    EXPECT_GE(writeTook.count(), 5 * 10 * kTimeoutUnits + 2 * 550);
    EXPECT_LT(writeTook.count(), 5 * 10 * kTimeoutUnits + 2 * 550 + 2000);
    EXPECT_EQ(logged.back(), "VIDID> Single Write() , ret val is 2");
    EXPECT_NE(Word(0x206), 0x1234);
}

}  // namespace
