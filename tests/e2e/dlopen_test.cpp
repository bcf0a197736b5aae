// The built library as a host loads it: only the entry points are exported,
// GetNuvInfo describes the driver at the host's offsets, and messages reach
// the registered sink (or stderr without one).
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/log_capture.h"
#include "vidid/nuv.h"

namespace {

using vidid::e2e::Capture;
using vidid::e2e::Logged;
using vidid::e2e::logged;

template <typename Value>
Value At(const unsigned char *record, std::size_t offset) {
    Value value{};
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

std::vector<unsigned char> ExpectedBanner() {
    const std::vector<unsigned char> edge(72, 0xCD);
    const char *text = "  VIDID: Siemens S5 100-U Family PLC, through programming port (32-bit) ";
    std::vector<unsigned char> banner{0x08, 0x0A, 0xC9};
    banner.insert(banner.end(), edge.begin(), edge.end());
    banner.insert(banner.end(), {0xBB, 0x0A, 0xBA});
    banner.insert(banner.end(), text, text + std::strlen(text));
    banner.insert(banner.end(), {0xBA, 0x0A, 0xC8});
    banner.insert(banner.end(), edge.begin(), edge.end());
    banner.push_back(0xBC);
    return banner;
}

class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        library = ::dlopen(VIDID_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        nuvMain = reinterpret_cast<NuvMainFunction>(::dlsym(library, "NuvMain"));
        setSink = reinterpret_cast<NuvSetLogSinkFunction>(::dlsym(library, "NuvSetLogSink"));
        ASSERT_NE(nuvMain, nullptr) << "NuvMain is not exported under its plain name";
        ASSERT_NE(setSink, nullptr) << "NuvSetLogSink is not exported under its plain name";
        logged.clear();
    }
    void TearDown() override {
        if (setSink != nullptr) setSink(nullptr);
        if (library != nullptr) ::dlclose(library);
    }

    std::int32_t GetNuvInfo(DriverInfo &info) {
        CallBlock callBlock{};  // no context: the host has not allocated one yet
        callBlock.operation = NUV_GET_NUV_INFO;
        callBlock.params = &info;
        return nuvMain(&callBlock);
    }

    void *library = nullptr;
    NuvMainFunction nuvMain = nullptr;
    NuvSetLogSinkFunction setSink = nullptr;
};

TEST_F(LoadedLibrary, GetNuvInfoDescribesTheDriver) {
    setSink(Capture);
    DriverInfo info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(GetNuvInfo(info), NUV_DONE);

    EXPECT_EQ(info.word70, 70U);
    EXPECT_EQ(info.contextSize, 596U);
    EXPECT_EQ(info.timeout, 4U);
    EXPECT_EQ(info.lineSettings.baud, 9600);
    EXPECT_EQ(info.lineSettings.dataBits, 8);
    EXPECT_EQ(info.lineSettings.stopBits, 2);
    EXPECT_EQ(info.lineSettings.parity, 2);
    EXPECT_EQ(info.word1, 1U);

    // Where the host reads them, independent of the header's struct.
    static_assert(sizeof(void *) == 8, "these offsets are the 64-bit layout");
    unsigned char raw[48];
    static_assert(sizeof raw == sizeof info);
    std::memcpy(raw, &info, sizeof raw);
    EXPECT_EQ(At<std::uint32_t>(raw, 0), 70U);
    EXPECT_EQ(At<const char *>(raw, 8), info.shortName);
    EXPECT_EQ(At<const char *>(raw, 16), info.banner);
    EXPECT_EQ(At<std::uint32_t>(raw, 24), 596U);
    EXPECT_EQ(At<std::uint32_t>(raw, 28), 4U);
    EXPECT_EQ(At<std::uint16_t>(raw, 32), 9600);
    EXPECT_EQ(At<std::uint16_t>(raw, 34), 8);
    EXPECT_EQ(At<std::uint16_t>(raw, 36), 2);
    EXPECT_EQ(At<std::uint16_t>(raw, 38), 2);
    EXPECT_EQ(At<std::uint32_t>(raw, 40), 1U);

    ASSERT_NE(info.shortName, nullptr);
    EXPECT_EQ(std::strlen(info.shortName), 17U);
    EXPECT_STREQ(info.shortName, "Siemens S5 1xx-U ");
    EXPECT_STREQ(info.shortName + 18, "95U, 100U and 115U through programming port");

    ASSERT_NE(info.banner, nullptr);
    const std::vector<unsigned char> banner = ExpectedBanner();
    ASSERT_EQ(banner.size(), 226U);
    EXPECT_EQ(std::strlen(info.banner), 226U);
    EXPECT_EQ(std::memcmp(info.banner, banner.data(), banner.size()), 0)
        << "the banner differs";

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
        EXPECT_EQ(::dlsym(library, name), nullptr) << name << " is exported";
    }
    // glibc's err(3) ends the process: the library must not bring its own.
    if (void *err = ::dlsym(library, "err")) {
        Dl_info where{};
        ASSERT_NE(::dladdr(err, &where), 0);
        EXPECT_STRNE(where.dli_fname, VIDID_LIBRARY_PATH) << "the library defines err";
    }
}

}  // namespace
