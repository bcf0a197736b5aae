// SPDX-License-Identifier: MIT
// A controller that goes away in the middle of a dialogue: the operation
// fails within its bound, the process goes on, and once a controller is back
// on a new pty the channel works again.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/channel.h"
#include "host/driver.h"
#include "host/working_folder.h"
#include "sim/controller.h"
#include "sim/pty_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vidid::host::Channel;
using vidid::sim::Controller;
using vidid::sim::PtyServer;

constexpr std::uint32_t kTimeoutUnits = 5;  // 50 ms per receive
constexpr std::uint32_t kTimeoutMs = kTimeoutUnits * 10;
constexpr std::uint32_t kLineBaud = 9600;  // the dialogue takes long enough to be cut
constexpr std::uint8_t kDb = 5;
constexpr std::uint16_t kDbStart = 0x0200;

std::vector<std::string> logged;
void Collect(std::int32_t, const char *text) { logged.emplace_back(text); }

std::uint16_t Pattern(std::uint16_t address) {
    return static_cast<std::uint16_t>(address * 0x0808 + 0x1010);
}

std::unique_ptr<PtyServer> Serve() {
    Controller model;
    for (std::uint32_t a = 0; a < 0x10000; a += 2) {
        model.SetWord(static_cast<std::uint16_t>(a), Pattern(static_cast<std::uint16_t>(a)));
    }
    model.DefineDb(kDb, kDbStart);
    vidid::sim::PtyOptions options;
    options.paceBaud = kLineBaud;
    auto server = std::make_unique<PtyServer>(std::move(model), options);
    std::string error;
    if (!server->Start(error)) {
        ADD_FAILURE() << "cannot serve the controller: " << error;
        return nullptr;
    }
    return server;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

enum class Running { kBlockRead, kWordWrite, kBitWrite };
enum class Recovery { kChangeNuvParams, kCloseAndColdStart, kCloseAndReOpenCom };

struct Case {
    const char *name;
    Running running;
    Recovery recovery;
};

// Five attempts in which every receive may wait out its time-out, a purge
// each, and the breaks (one for a read, two for a write).
std::chrono::milliseconds Bound(Running running) {
    const int receives = running == Running::kBlockRead   ? 16
                         : running == Running::kWordWrite ? 13
                                                          : 21;
    const int breaks = running == Running::kBlockRead ? 1 : 2;
    return std::chrono::milliseconds(5 * (receives * kTimeoutMs + 100) + breaks * 550);
}

// gtest shows a case by its name.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Disconnect : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(driver.Load(VIDID_LIBRARY_PATH, error)) << error;
        driver.setLogSink()(Collect);
        ASSERT_TRUE(folder.Ok());
        descriptors = OpenDescriptors();
        channel = std::make_unique<Channel>(driver.nuvMain(), 1);
    }
    void TearDown() override { logged.clear(); }

    std::int32_t Run(Running running) {
        std::uint16_t values[255] = {};
        switch (running) {
            case Running::kBlockRead:
                return channel->Read(NUV_BLOCK_READ, kDb, 0, -1, 255, values);
            case Running::kWordWrite:
                return channel->Write(kDb, 7, -1, 0x1234);
            case Running::kBitWrite:
                return channel->Write(kDb, 7, 3, 1);
        }
        return -1;
    }
    std::int32_t ReadWord(std::uint32_t word, std::uint16_t &value) {
        std::uint16_t values[2] = {0, 0};
        const std::int32_t result = channel->Read(NUV_SINGLE_READ, kDb, word, -1, 1, values);
        value = values[1];
        return result;
    }

    vidid::host::Driver driver;
    vidid::host::WorkingFolder folder{"vidid-disconnect"};
    int descriptors = 0;
    std::unique_ptr<Channel> channel;
};

TEST_P(Disconnect, OperationFailsWithinItsBoundAndTheChannelRecovers) {
    const Case c = GetParam();
    std::unique_ptr<PtyServer> server = Serve();
    ASSERT_TRUE(server);
    ASSERT_TRUE(folder.Link("line", server->SlavePath()));
    ASSERT_EQ(channel->ColdStart("./line", kTimeoutUnits), NUV_DONE);

    // The controller goes once the dialogue after the DB address query is
    // under way, with some of its bytes on the line.
    std::atomic<bool> midDialogue = false;
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
        for (const auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
            if (server->WithController([](Controller &model) {
                    return model.Completed(vidid::sim::Kind::DbQuery) >= 1 && model.InDialogue();
                })) {
                midDialogue = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(5ms);
        server->Stop();
        stoppedAt = Clock::now();
    });
    const std::int32_t result = Run(c.running);
    const Clock::time_point endedAt = Clock::now();
    stopper.join();
    ASSERT_TRUE(midDialogue) << "the dialogue never got under way";
    EXPECT_EQ(result, NUV_FAILED) << ::testing::PrintToString(logged);
    EXPECT_LE(endedAt - stoppedAt, Bound(c.running));

    // The port is dead: the next operation fails as quickly, and hangs nothing.
    std::uint16_t value = 0;
    const Clock::time_point again = Clock::now();
    EXPECT_EQ(ReadWord(3, value), NUV_FAILED);
    EXPECT_LE(Clock::now() - again, Bound(Running::kBlockRead));

    server = Serve();
    ASSERT_TRUE(server);
    switch (c.recovery) {
        case Recovery::kChangeNuvParams:
            ASSERT_TRUE(folder.Link("line2", server->SlavePath()));
            ASSERT_EQ(channel->Change("./line2"), NUV_DONE) << ::testing::PrintToString(logged);
            break;
        case Recovery::kCloseAndColdStart:
            ASSERT_TRUE(folder.Link("line2", server->SlavePath()));
            ASSERT_EQ(channel->Call(NUV_CLOSE_COM), NUV_DONE);
            ASSERT_EQ(channel->ColdStart("./line2", kTimeoutUnits), NUV_DONE);
            break;
        case Recovery::kCloseAndReOpenCom:
            ASSERT_TRUE(folder.Link("line", server->SlavePath()));
            ASSERT_EQ(channel->Call(NUV_CLOSE_COM), NUV_DONE);
            ASSERT_EQ(channel->Call(NUV_REOPEN_COM), NUV_DONE) << ::testing::PrintToString(logged);
            break;
    }
    ASSERT_EQ(ReadWord(3, value), NUV_DONE) << ::testing::PrintToString(logged);
    EXPECT_EQ(value, Pattern(kDbStart + 6));
    ASSERT_EQ(channel->Write(kDb, 9, -1, 0xBEEF), NUV_DONE);
    EXPECT_EQ(server->WithController([](Controller &model) { return model.Word(kDbStart + 18); }),
              0xBEEF);

    EXPECT_EQ(channel->Call(NUV_CLOSE_COM), NUV_DONE);
    server->Stop();
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
}

INSTANTIATE_TEST_SUITE_P(, Disconnect,
                         ::testing::Values(Case{"BlockReadThenChangeNuvParams", Running::kBlockRead,
                                                Recovery::kChangeNuvParams},
                                           Case{"WordWriteThenCloseComAndColdStart",
                                                Running::kWordWrite, Recovery::kCloseAndColdStart},
                                           Case{"BitWriteThenCloseComAndReOpenCom",
                                                Running::kBitWrite, Recovery::kCloseAndReOpenCom}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
