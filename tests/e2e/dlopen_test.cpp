// SPDX-License-Identifier: MIT
// The built library as a host loads it: only the entry points are exported,
// and messages reach the registered sink (or stderr without one).
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/log_capture.h"
#include "host/channel.h"
#include "host/driver.h"
#include "vidid/nuv.h"

namespace {

using vidid::e2e::Capture;
using vidid::e2e::Logged;
using vidid::e2e::logged;

class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(driver.Load(VIDID_LIBRARY_PATH, error)) << error;
        ASSERT_NE(driver.Symbol("NuvMain"), nullptr)
            << "NuvMain is not exported under its plain name";
        setSink = driver.setLogSink();
        ASSERT_NE(setSink, nullptr) << "NuvSetLogSink is not exported under its plain name";
        logged.clear();
    }

    std::int32_t GetNuvInfo(DriverInfo &info) {
        return vidid::host::GetNuvInfo(driver.nuvMain(), info);
    }

    vidid::host::Driver driver;
    NuvSetLogSinkFunction setSink = nullptr;
};

// The fields themselves are the unit tests' and the Wine tests' to check;
// here, that the loaded library answers without a context, through the sink.
TEST_F(LoadedLibrary, GetNuvInfoAnswersThroughTheRegisteredSink) {
    setSink(Capture);
    DriverInfo info{};
    ASSERT_EQ(GetNuvInfo(info), NUV_DONE);
    EXPECT_EQ(info.contextSize, NUV_CONTEXT_SIZE);
    EXPECT_EQ(logged, (std::vector<Logged>{{8, "VIDID> GetNuvInfo() exited"}}));

    DriverInfo again{};
    ASSERT_EQ(GetNuvInfo(again), NUV_DONE);
    EXPECT_EQ(again.shortName, info.shortName) << "each call must hand out the same texts";
    EXPECT_EQ(again.banner, info.banner);
}

TEST_F(LoadedLibrary, WithoutASinkMessagesGoToStderrAsLevelAndText) {
    setSink(Capture);
    setSink(nullptr);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    DriverInfo info{};
    const std::int32_t result = GetNuvInfo(info);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(pipeEnds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);

    EXPECT_EQ(result, NUV_DONE);
    EXPECT_EQ(text, "8 VIDID> GetNuvInfo() exited\n");
    EXPECT_TRUE(logged.empty()) << "the removed sink was still called";
}

TEST_F(LoadedLibrary, ExportsNothingButTheEntryPoints) {
    for (const char *name : {"GetNuvInfo", "_ZN5vidid10GetNuvInfoER9CallBlock",
                             "_ZN5vidid3LogEiPKcz", "_ZN5vidid8platform10DeliverLogEiPKc",
                             "_ZN5vidid8platform10OpenDeviceEPKc"}) {
        EXPECT_EQ(driver.Symbol(name), nullptr) << name << " is exported";
    }
    // glibc's err(3) ends the process: the library must not bring its own.
    if (void *err = driver.Symbol("err")) {
        Dl_info where{};
        ASSERT_NE(::dladdr(err, &where), 0);
        EXPECT_STRNE(where.dli_fname, VIDID_LIBRARY_PATH) << "the library defines err";
    }
}

}  // namespace
