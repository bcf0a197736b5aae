// SPDX-License-Identifier: MIT
// Reads and writes allocate nothing on the heap: the driver's objects on the
// POSIX backend, a simulated controller on a pty, and every allocation the
// calling thread makes inside NuvMain counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "counting_allocator.h"
#include "host/channel.h"
#include "host/driver.h"
#include "host/working_folder.h"
#include "sim/controller.h"
#include "sim/pty_server.h"
#include "vidid/nuv.h"

namespace {

using vidid::sim::Controller;

constexpr std::uint32_t kTimeoutUnits = 5;  // a failing attempt costs 50 ms
constexpr std::uint8_t kDb = 16;
constexpr std::uint16_t kDbStart = 0x1010;

// The driver's messages land in a fixed buffer: the sink allocates nothing.
int messages = 0;
char lastMessage[512];
void Keep(std::int32_t, const char *text) {
    ++messages;
    std::strncpy(lastMessage, text, sizeof lastMessage - 1);
}

struct Case {
    const char *name;
    std::uint32_t silentDialogues;  // the controller's first dialogues get no answer
    std::uint32_t operation;
    std::int32_t bit;
    std::int32_t count;
    std::int32_t result;
};

// gtest shows a case by its name.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class NoAllocation : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        Controller model;
        for (std::uint32_t a = 0; a < 0x10000; a += 2) {
            model.SetWord(static_cast<std::uint16_t>(a), 0x1010);  // every byte doubled on the line
        }
        model.DefineDb(kDb, kDbStart);
        server = new vidid::sim::PtyServer(std::move(model));
        std::string error;
        ASSERT_TRUE(server->Start(error)) << error;
        NuvSetLogSink(Keep);
        folder = new vidid::host::WorkingFolder("vidid-no-allocation");
        ASSERT_TRUE(folder->Ok() && folder->Link("line", server->SlavePath()));
        ColdStartParams params{};
        std::strncpy(params.portName, "./line", sizeof params.portName - 1);
        params.openNow = 1;
        params.timeout = kTimeoutUnits;
        params.lineSettings = {9600, 8, 2, 2};
        ASSERT_EQ(Call(NUV_COLD_START, &params), NUV_DONE) << lastMessage;
    }
    static void TearDownTestSuite() {
        Call(NUV_CLOSE_COM, nullptr);
        NuvSetLogSink(nullptr);
        server->Stop();
        delete server;
        delete folder;
    }
    static std::int32_t Call(std::uint32_t operation, void *params) {
        CallBlock block{};
        block.context = context;
        block.operation = operation;
        block.channel = 1;
        block.params = params;
        return NuvMain(&block);
    }

    static vidid::sim::PtyServer *server;
    static vidid::host::WorkingFolder *folder;
    alignas(8) static std::uint8_t context[NUV_CONTEXT_SIZE];
};

vidid::sim::PtyServer *NoAllocation::server = nullptr;
vidid::host::WorkingFolder *NoAllocation::folder = nullptr;
alignas(8) std::uint8_t NoAllocation::context[NUV_CONTEXT_SIZE];

TEST_P(NoAllocation, DuringTheOperation) {
    const Case c = GetParam();
    server->WithController([&](Controller &model) {
        model.faults().Clear();
        if (c.silentDialogues > 0) model.faults().FailFirst(c.silentDialogues);
        return 0;
    });
    std::uint16_t values[256] = {};
    ReadRequest read{};
    WriteRequest write{};
    void *params = &read;
    if (c.operation == NUV_SINGLE_WRITE) {
        values[1] = 0x1001;
        write.dbNumber = kDb;
        write.wordNumber = 3;
        write.bitNumber = c.bit;
        write.values = values;
        params = &write;
    } else {
        read.dbNumber = kDb;
        read.wordNumber = 3;
        read.bitNumber = c.bit;
        read.wordCount = c.count;
        read.values = values;
    }

    vidid::reliability::StartCounting();
    const std::int32_t result = Call(c.operation, params);
    const std::size_t allocations = vidid::reliability::StopCounting();
    EXPECT_EQ(result, c.result) << lastMessage;
    EXPECT_EQ(allocations, 0U);
}

// The count is of this thread's allocations, by malloc and by new alike.
TEST(CountingAllocator, SeesTheCallingThreadsAllocations) {
    void *(*volatile allocate)(std::size_t) = std::malloc;
    void *(*volatile create)(std::size_t) = ::operator new;
    vidid::reliability::StartCounting();
    void *a = allocate(64);
    void *b = create(64);
    const std::size_t counted = vidid::reliability::StopCounting();
    std::free(a);
    ::operator delete(b);
    EXPECT_EQ(counted, 2U);
}

INSTANTIATE_TEST_SUITE_P(
    , NoAllocation,
    ::testing::Values(Case{"WordRead", 0, NUV_SINGLE_READ, -1, 1, NUV_DONE},
                      Case{"BitRead", 0, NUV_SINGLE_READ, 4, 1, NUV_DONE},
                      Case{"BlockReadOf255Words", 0, NUV_BLOCK_READ, -1, 255, NUV_DONE},
                      Case{"WordWrite", 0, NUV_SINGLE_WRITE, -1, 1, NUV_DONE},
                      Case{"BitWrite", 0, NUV_SINGLE_WRITE, 0, 1, NUV_DONE},
                      Case{"ReadRetriedOnce", 1, NUV_SINGLE_READ, -1, 1, NUV_DONE},
                      Case{"ReadFailingEveryAttempt", 5, NUV_BLOCK_READ, -1, 8, NUV_FAILED},
                      Case{"WriteFailingEveryAttempt", 5, NUV_SINGLE_WRITE, -1, 1, NUV_FAILED},
                      Case{"RefusedRequest", 0, NUV_SINGLE_READ, 16, 1, NUV_REFUSED}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
