// SPDX-License-Identifier: MIT
// Starting, restarting, reconfiguring, closing and ending a channel on the
// test platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "host/channel.h"
#include "host/working_folder.h"
#include "support/test_platform.h"

namespace {

using vidid::ChannelContext;
using vidid::testing::Device;
using vidid::testing::TestPlatform;
using Texts = std::vector<std::string>;
using Logged = std::vector<std::pair<std::int32_t, std::string>>;

constexpr std::int32_t T = 8;   // trace
constexpr std::int32_t E = 32;  // error

const LineSettings kSettings{9600, 8, 2, 2};

Logged Messages() {
    Logged logged;
    for (const auto &m : TestPlatform::Get().messages) logged.emplace_back(m.level, m.text);
    return logged;
}

void WriteFile(const char *name, const std::string &content) {
    std::ofstream(name, std::ios::binary) << content;
}

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        TestPlatform::Get().Reset();
        com1 = &TestPlatform::Get().AddDevice("COM1");
        com2 = &TestPlatform::Get().AddDevice("COM2");
        std::memset(&context, 0xA5, sizeof context);  // what a fresh host block may hold
    }

    std::int32_t Call(std::uint32_t operation, void *params = nullptr) {
        return vidid::host::Channel(NuvMain, 3, &context).Call(operation, params);
    }
    std::int32_t ColdStart(const char *name, bool openNow, std::uint32_t timeout = 7,
                           LineSettings settings = kSettings) {
        ColdStartParams params{};
        std::memcpy(params.portName, name, std::min(std::strlen(name), sizeof params.portName));
        params.openNow = openNow ? 1U : 0U;
        params.timeout = timeout;
        params.lineSettings = settings;
        return Call(NUV_COLD_START, &params);
    }
    std::int32_t Change(const char *name, std::uint32_t timeout = 0,
                        LineSettings settings = kSettings) {
        ChangeParams params{};
        std::memcpy(params.portName, name, std::min(std::strlen(name), sizeof params.portName));
        params.timeout = timeout;
        params.lineSettings = settings;
        return Call(NUV_CHANGE_NUV_PARAMS, &params);
    }
    static void Forget() {
        TestPlatform::Get().events.clear();
        TestPlatform::Get().messages.clear();
    }

    // Every test runs in a fresh working directory, so no initialisation file
    // is found unless the test writes one.
    vidid::host::WorkingFolder directory{"vidid-lc"};
    ChannelContext context;
    Device *com1 = nullptr;
    Device *com2 = nullptr;
};

// ---- the state table ----

enum class After { kClosed, kOldHandle, kNewHandle };

struct StateRow {
    const char *name;
    bool openBefore;
    std::uint32_t operation;
    const char *portName;     // ColdStart and ChangeNuvParams
    bool openNow;             // ColdStart
    const char *refusesOpen;  // device whose opens fail from the call on
    bool closeFails;          // COM1's close fails from the call on
    std::int32_t result;
    After after;
    const char *deviceAfter;  // the device portHandle names afterwards
    int closes;               // platform closes the call makes
    Logged messages;          // "{h}" stands for the handle left in portHandle
};

const std::string kOpenOk = "VIDID> OpenCom() exited OK, file handle {h}";
const std::string kOpenError = "VIDID> OpenCom() exited with error";

const StateRow kStateRows[] = {
    {"ColdStartLeavingClosed", false, NUV_COLD_START, "COM1", false, nullptr, false, 0,
     After::kClosed, nullptr, 0, {}},
    {"ColdStartOpening", false, NUV_COLD_START, "COM1", true, nullptr, false, 0,
     After::kNewHandle, "COM1", 0,
     {{T, kOpenOk}, {T, "VIDID> ColdStart() port COM1 opened, file handle {h}"}}},
    {"ColdStartUnableToOpen", false, NUV_COLD_START, "COM1", true, "COM1", false, 1,
     After::kClosed, nullptr, 0,
     {{E, kOpenError}, {T, "VIDID> ColdStart() unable to open COM1 port"}}},
    {"ColdStartOnOpenChannelDropsTheHandle", true, NUV_COLD_START, "COM1", true, nullptr, false,
     1, After::kClosed, nullptr, 0,
     {{E, kOpenError}, {T, "VIDID> ColdStart() unable to open COM1 port"}}},
    {"WarmStartOpen", true, NUV_WARM_START, nullptr, false, nullptr, false, 0, After::kOldHandle,
     "COM1", 0, {{T, "VIDID> WarmStart()"}}},
    {"WarmStartClosed", false, NUV_WARM_START, nullptr, false, nullptr, false, 0, After::kClosed,
     nullptr, 0, {{T, "VIDID> WarmStart()"}}},
    {"CloseComOpen", true, NUV_CLOSE_COM, nullptr, false, nullptr, false, 0, After::kClosed,
     nullptr, 1, {{T, "VIDID> CloseCom() exited 0"}}},
    {"CloseComFailing", true, NUV_CLOSE_COM, nullptr, false, nullptr, true, 2, After::kOldHandle,
     "COM1", 1, {{T, "VIDID> CloseCom() exited 2"}}},
    {"CloseComClosed", false, NUV_CLOSE_COM, nullptr, false, nullptr, false, 0, After::kClosed,
     nullptr, 0, {{T, "VIDID> CloseCom() exited 0"}}},
    {"ReOpenComClosed", false, NUV_REOPEN_COM, nullptr, false, nullptr, false, 0,
     After::kNewHandle, "COM1", 0, {{T, kOpenOk}, {T, "VIDID> ReOpenCom() exited 0"}}},
    {"ReOpenComUnableToOpen", false, NUV_REOPEN_COM, nullptr, false, "COM1", false, 2,
     After::kClosed, nullptr, 0, {{E, kOpenError}, {E, "VIDID> ReOpenCom() exited 2"}}},
    {"ReOpenComOpenIsASecondExclusiveOpen", true, NUV_REOPEN_COM, nullptr, false, nullptr, false,
     2, After::kOldHandle, "COM1", 0, {{E, kOpenError}, {E, "VIDID> ReOpenCom() exited 2"}}},
    {"ChangeClosed", false, NUV_CHANGE_NUV_PARAMS, "COM1", false, nullptr, false, 0,
     After::kNewHandle, "COM1", 0, {{T, kOpenOk}}},
    {"ChangeClosedUnableToOpen", false, NUV_CHANGE_NUV_PARAMS, "COM1", false, "COM1", false, 2,
     After::kClosed, nullptr, 0, {{E, kOpenError}, {T, "VIDID> ChangeNuvParams() exited 2"}}},
    {"ChangeOpenNewName", true, NUV_CHANGE_NUV_PARAMS, "COM2", false, nullptr, false, 0,
     After::kNewHandle, "COM2", 1, {{T, "VIDID> CloseCom() exited 0"}, {T, kOpenOk}}},
    {"ChangeOpenNewNameUnableToOpen", true, NUV_CHANGE_NUV_PARAMS, "COM2", false, "COM2", false,
     2, After::kClosed, nullptr, 1,
     {{T, "VIDID> CloseCom() exited 0"}, {E, kOpenError},
      {T, "VIDID> ChangeNuvParams() exited 2"}}},
    {"ChangeOpenNewNameOldCloseFailing", true, NUV_CHANGE_NUV_PARAMS, "COM2", false, nullptr,
     true, 0, After::kNewHandle, "COM2", 1, {{T, "VIDID> CloseCom() exited 2"}, {T, kOpenOk}}},
    {"ChangeOpenNewNameOldCloseFailingAndUnableToOpen", true, NUV_CHANGE_NUV_PARAMS, "COM2",
     false, "COM2", true, 2, After::kOldHandle, "COM1", 1,
     {{T, "VIDID> CloseCom() exited 2"}, {E, kOpenError},
      {T, "VIDID> ChangeNuvParams() exited 2"}}},
    {"ChangeOpenSameName", true, NUV_CHANGE_NUV_PARAMS, "COM1", false, nullptr, false, 2,
     After::kOldHandle, "COM1", 0, {{E, kOpenError}, {T, "VIDID> ChangeNuvParams() exited 2"}}},
};

void PrintTo(const StateRow &row, std::ostream *os) { *os << row.name; }

class StateTable : public Lifecycle, public ::testing::WithParamInterface<StateRow> {};

TEST_P(StateTable, ResultStateAndMessages) {
    const StateRow &row = GetParam();
    ASSERT_EQ(ColdStart("COM1", row.openBefore), 0);
    const std::uint32_t before = context.portHandle;
    ASSERT_EQ(before != 0, row.openBefore);
    Forget();
    if (row.refusesOpen != nullptr) TestPlatform::Get().Find(row.refusesOpen)->failOpen = true;
    com1->failClose = row.closeFails;

    std::int32_t result = -1;
    switch (row.operation) {
    case NUV_COLD_START: result = ColdStart(row.portName, row.openNow); break;
    case NUV_CHANGE_NUV_PARAMS: result = Change(row.portName); break;
    default: result = Call(row.operation); break;
    }

    EXPECT_EQ(result, row.result);
    const std::uint32_t after = context.portHandle;
    switch (row.after) {
    case After::kClosed: EXPECT_EQ(after, 0U) << "the channel should be closed"; break;
    case After::kOldHandle: EXPECT_EQ(after, before) << "the old handle should stay"; break;
    case After::kNewHandle:
        EXPECT_NE(after, 0U);
        EXPECT_NE(after, before) << "a new handle was expected";
        break;
    }
    if (row.deviceAfter != nullptr) {
        const Device *device = TestPlatform::Get().ByHandle(after);
        ASSERT_NE(device, nullptr) << "portHandle names no open device";
        EXPECT_EQ(device->name, row.deviceAfter);
    }
    EXPECT_EQ(TestPlatform::Get().CallsOn("CloseDevice").size(),
              static_cast<std::size_t>(row.closes));

    Logged expected = row.messages;
    for (auto &[level, text] : expected) {
        const auto at = text.find("{h}");
        if (at != std::string::npos) text.replace(at, 3, std::to_string(after));
    }
    EXPECT_EQ(Messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, StateTable, ::testing::ValuesIn(kStateRows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- ColdStart ----

TEST_F(Lifecycle, ColdStartFillsTheContextAndReOpenComUsesIt) {
    context.interFrameGap = 99;
    ASSERT_EQ(ColdStart("COM2", false, 7, LineSettings{4800, 7, 0, 1}), 0);
    EXPECT_EQ(context.timeout, 7U);
    EXPECT_EQ(context.portHandle, 0U);
    EXPECT_EQ(std::memcmp(context.port.portName, "COM2\0\0\0\0\0\0\0\0", 12), 0);
    EXPECT_EQ(context.port.lineSettings.baud, 4800);
    EXPECT_EQ(context.port.lineSettings.dataBits, 7);
    EXPECT_EQ(context.port.lineSettings.stopBits, 0);
    EXPECT_EQ(context.port.lineSettings.parity, 1);
    EXPECT_EQ(context.port.lineControl, 0x0303);
    EXPECT_EQ(context.interFrameGap, 0U);
    EXPECT_TRUE(TestPlatform::Get().events.empty()) << "nothing may be opened or logged";

    ASSERT_EQ(Call(NUV_REOPEN_COM), 0);
    EXPECT_TRUE(com2->open);
    EXPECT_EQ(TestPlatform::Get().CallsOn("SetLineConfig"),
              Texts{"SetLineConfig 4800,7,0,1 dtr 1 rts 1"});
    EXPECT_EQ(com2->timeouts.readTotalConstant, 70U) << "the stored time-out is applied";
}

TEST_F(Lifecycle, ColdStartReadsTheFileAfterTheResetThenOpensAndPurges) {
    WriteFile("VIDID03.INT", "IFG = 5\n");
    context.interFrameGap = 99;
    com1->Arrive({0x10, 0x02, 0x03});  // left over from before
    ASSERT_EQ(ColdStart("COM1", true), 0);
    EXPECT_EQ(context.interFrameGap, 5U);
    const std::string h = std::to_string(context.portHandle);
    EXPECT_EQ(TestPlatform::Get().Texts(),
              (Texts{"log VIDID> ReadInitFile() Inter Frame Gap = 5", "OpenDevice COM1",
                     "GetLineConfig", "SetTimeouts 0,0,1000,0,0",
                     "SetLineConfig 9600,8,2,2 dtr 1 rts 1", "SetQueueSizes 1200,1200",
                     "log VIDID> OpenCom() exited OK, file handle " + h,
                     "log VIDID> ColdStart() port COM1 opened, file handle " + h, "GetTimeouts",
                     "SetTimeouts 0,0,70,0,0", "ClearErrors 3", "GetTimeouts",
                     "SetTimeouts 0,0,50,0,0", "Read 512 -> 10 02 03", "GetTimeouts",
                     "SetTimeouts 0,0,70,0,0"}));
    EXPECT_TRUE(com1->input.empty()) << "waiting input must be purged";
}

TEST_F(Lifecycle, ColdStartWarnsWhenTheTimeOutCannotBeSetAndStillPurges) {
    com1->failGetTimeouts = true;
    ASSERT_EQ(ColdStart("COM1", true), 0);
    EXPECT_NE(context.portHandle, 0U);
    ASSERT_EQ(Messages().size(), 3U);
    EXPECT_EQ(Messages()[2], (std::pair<std::int32_t, std::string>{
                                 T, "VIDID> ColdStart() warning, error setting timeout"}));
    const Texts texts = TestPlatform::Get().Texts();
    EXPECT_EQ(texts.back(), "ClearErrors 0") << "the purge still runs after the warning";
}

// ---- time-outs ----

TEST_F(Lifecycle, TimeOutZeroIsAppliedAsFourButKeptInTheContext) {
    ASSERT_EQ(ColdStart("COM1", true, 0), 0);
    EXPECT_EQ(com1->timeouts.readTotalConstant, 40U) << "ColdStart";
    EXPECT_EQ(context.timeout, 0U);

    ASSERT_EQ(Call(NUV_CLOSE_COM), 0);
    ASSERT_EQ(Call(NUV_REOPEN_COM), 0);
    EXPECT_EQ(com1->timeouts.readTotalConstant, 40U) << "ReOpenCom";

    ASSERT_EQ(Change("COM2", 0), 0);
    EXPECT_EQ(com2->timeouts.readTotalConstant, 40U) << "ChangeNuvParams";
    EXPECT_EQ(context.timeout, 0U);
}

TEST_F(Lifecycle, ChangeNuvParamsKeepsTheTimeOutForZeroAndAllBitsSet) {
    struct Case {
        std::uint32_t given, stored, portMs;
    };
    for (const Case c : {Case{0, 7, 70}, Case{0xFFFFFFFFU, 7, 70}, Case{1, 1, 10}}) {
        SCOPED_TRACE("timeout " + std::to_string(c.given));
        ASSERT_EQ(ColdStart("COM1", false, 7), 0);
        ASSERT_EQ(Change("COM1", c.given), 0);
        EXPECT_EQ(context.timeout, c.stored);
        EXPECT_EQ(com1->timeouts.readTotalConstant, c.portMs);
        ASSERT_EQ(Call(NUV_CLOSE_COM), 0);
    }
}

TEST_F(Lifecycle, TimeOutsAboveTenSecondsAreClampedWithAMessage) {
    struct Case {
        std::uint32_t given;
        std::uint32_t stored;
        bool clamped;
    };
    for (const Case c : {Case{1000, 1000, false}, Case{1001, 1000, true},
                         Case{0xFFFFFFFFU, 1000, true}}) {
        SCOPED_TRACE("timeout " + std::to_string(c.given));
        Forget();
        ASSERT_EQ(ColdStart("COM1", true, c.given), 0);
        EXPECT_EQ(context.timeout, c.stored);
        EXPECT_EQ(com1->timeouts.readTotalConstant, c.stored * 10U);
        const std::string clamp = "VIDID> ColdStart() time-out " + std::to_string(c.given) +
                                  " too large, using 1000";
        EXPECT_EQ(Messages().front() == Logged::value_type(T, clamp), c.clamped)
            << ::testing::PrintToString(Messages());
        ASSERT_EQ(Call(NUV_CLOSE_COM), 0);
    }
    // ChangeNuvParams takes all bits set as "keep"; a large value short of it is clamped.
    ASSERT_EQ(ColdStart("COM1", false, 7), 0);
    Forget();
    ASSERT_EQ(Change("COM1", 5000), 0);
    EXPECT_EQ(context.timeout, 1000U);
    EXPECT_EQ(com1->timeouts.readTotalConstant, 10000U);
    EXPECT_EQ(Messages().front(),
              Logged::value_type(T, "VIDID> ChangeNuvParams() time-out 5000 too large, using 1000"));
}

TEST_F(Lifecycle, ReOpenAndChangeGoOnSilentlyWhenTheTimeOutCannotBeSet) {
    com1->failGetTimeouts = true;
    for (const std::uint32_t operation : {NUV_REOPEN_COM, NUV_CHANGE_NUV_PARAMS}) {
        SCOPED_TRACE("operation " + std::to_string(operation));
        ASSERT_EQ(ColdStart("COM1", false), 0);
        const std::int32_t result =
            operation == NUV_REOPEN_COM ? Call(operation) : Change("COM1");
        EXPECT_EQ(result, 0);
        ASSERT_NE(context.portHandle, 0U);
        EXPECT_EQ(com1->timeouts.readTotalConstant, 1000U) << "the open's time-out stays";
        Logged expected{{T, "VIDID> OpenCom() exited OK, file handle " +
                                std::to_string(context.portHandle)}};
        if (operation == NUV_REOPEN_COM) expected.emplace_back(T, "VIDID> ReOpenCom() exited 0");
        EXPECT_EQ(Messages(), expected);
        ASSERT_EQ(Call(NUV_CLOSE_COM), 0);
        Forget();
    }
}

// ---- ChangeNuvParams ----

TEST_F(Lifecycle, ChangeNuvParamsTakesTheFourLineSettingsOnlyWithABaud) {
    ASSERT_EQ(ColdStart("COM1", false, 7, LineSettings{4800, 7, 0, 1}), 0);
    ASSERT_EQ(Change("COM1", 0, LineSettings{0, 8, 2, 2}), 0);
    EXPECT_EQ(TestPlatform::Get().CallsOn("SetLineConfig"),
              Texts{"SetLineConfig 4800,7,0,1 dtr 1 rts 1"});
    ASSERT_EQ(Call(NUV_CLOSE_COM), 0);

    ASSERT_EQ(Change("COM1", 0, LineSettings{19200, 8, 2, 2}), 0);
    EXPECT_EQ(TestPlatform::Get().CallsOn("SetLineConfig").back(),
              "SetLineConfig 19200,8,2,2 dtr 1 rts 1");
    EXPECT_EQ(context.port.lineControl, 0x0303) << "only ColdStart sets lineControl";
}

TEST_F(Lifecycle, ChangeNuvParamsOnTheSameOpenPortKeepsItButStoresTheNewValues) {
    ASSERT_EQ(ColdStart("COM1", true, 7), 0);
    const std::uint32_t handle = context.portHandle;
    ChangeParams params{};
    std::memcpy(params.portName, "COM1\0xyzzyzz", 12);  // bytes after the terminator do not count
    params.timeout = 25;
    params.lineSettings = LineSettings{1200, 7, 0, 1};
    Forget();
    ASSERT_EQ(Call(NUV_CHANGE_NUV_PARAMS, &params), 2);

    EXPECT_EQ(context.portHandle, handle);
    EXPECT_TRUE(com1->open);
    EXPECT_TRUE(TestPlatform::Get().CallsOn("CloseDevice").empty()) << "same name: no close";
    EXPECT_EQ(com1->config.baudRate, 9600U) << "the open port keeps its configuration";
    EXPECT_EQ(com1->timeouts.readTotalConstant, 70U);
    EXPECT_EQ(context.timeout, 25U);
    EXPECT_EQ(context.port.lineSettings.baud, 1200);
    EXPECT_EQ(context.port.lineSettings.parity, 1);
}

// ---- port names that do not fit ----

TEST_F(Lifecycle, PortNamesOfTwelveCharactersAreRefusedLikeAMissingDevice) {
    TestPlatform::Get().AddDevice("COM12345678");   // 11 characters fit
    TestPlatform::Get().AddDevice("COM123456789");  // 12 do not
    ASSERT_EQ(ColdStart("COM12345678", true), 0);
    ASSERT_EQ(Call(NUV_CLOSE_COM), 0);
    Forget();

    ColdStartParams params{};
    std::memcpy(params.portName, "COM123456789", 12);  // no terminator
    params.openNow = 1;
    params.timeout = 7;
    params.lineSettings = kSettings;
    EXPECT_EQ(Call(NUV_COLD_START, &params), 1);
    EXPECT_EQ(std::memcmp(context.port.portName, "COM123456789", 12), 0);
    EXPECT_EQ(context.port.lineSettings.baud, 9600) << "the name ran into the line settings";
    EXPECT_EQ(Messages(), (Logged{{E, kOpenError},
                                  {T, "VIDID> ColdStart() unable to open COM123456789 port"}}));

    ChangeParams change{};
    std::memcpy(change.portName, "COM123456789", 12);
    EXPECT_EQ(Call(NUV_CHANGE_NUV_PARAMS, &change), 2);
    EXPECT_EQ(Call(NUV_REOPEN_COM), 2);
    EXPECT_TRUE(TestPlatform::Get().CallsOn("OpenDevice").empty())
        << "a cut name must never be opened";
}

// ---- WarmStart ----

TEST_F(Lifecycle, WarmStartHoldsTheBreakForTwoSecondsOnAnOpenPortOnly) {
    ASSERT_EQ(ColdStart("COM1", true), 0);
    Forget();
    const std::uint32_t start = TestPlatform::Get().now;
    ASSERT_EQ(Call(NUV_WARM_START), 0);
    EXPECT_EQ(TestPlatform::Get().Texts(),
              (Texts{"SetBreak", "Sleep 2000", "ClearBreak", "log VIDID> WarmStart()"}));
    EXPECT_EQ(TestPlatform::Get().now - start, 2000U);

    ASSERT_EQ(Call(NUV_CLOSE_COM), 0);
    Forget();
    ASSERT_EQ(Call(NUV_WARM_START), 0);
    EXPECT_EQ(TestPlatform::Get().Texts(), Texts{"log VIDID> WarmStart()"});
}

// ---- EndNuv ----

struct EndRow {
    const char *name;
    bool open;
    bool closeFails;
    std::int32_t result;
    bool keepsHandle;
    Logged messages;
};

const EndRow kEndRows[] = {
    {"Closed", false, false, 0, false,
     {{T, "VIDID> CloseCom() exited 0"}, {T, "VIDID> EndNuv() exited, 0"}}},
    {"Open", true, false, 0, false,
     {{T, "VIDID> CloseCom() exited 0"}, {T, "VIDID> EndNuv() exited, 0"}}},
    {"OpenAndTheCloseFails", true, true, 2, true,
     {{T, "VIDID> CloseCom() exited 2"}, {T, "VIDID> EndNuv() exited, 2"}}},
};

// The ended flag cannot be cleared, so each case runs in a child process.
class LifecycleDeathTest : public Lifecycle {
protected:
    // What went wrong, one line each; empty when all is well.
    std::string EndNuvProblems(const EndRow &row) {
        std::string problems;
        const auto expect = [&](bool ok, const std::string &what) {
            if (!ok) problems += what + "\n";
        };
        expect(ColdStart("COM1", row.open) == 0, "setup failed");
        const std::uint32_t handle = context.portHandle;
        com1->failClose = row.closeFails;
        Forget();

        expect(Call(NUV_END_NUV) == row.result, "EndNuv gave the wrong result");
        expect(Messages() == row.messages, "EndNuv logged the wrong messages");
        expect(context.portHandle == (row.keepsHandle ? handle : 0U), "wrong portHandle left");
        expect(com1->open == row.keepsHandle, "the port is in the wrong state");

        Forget();
        const ChannelContext snapshot = context;
        ColdStartParams cold{};
        std::memcpy(cold.portName, "COM2", 5);
        cold.openNow = 1;
        ChangeParams change{};
        std::memcpy(change.portName, "COM2", 5);
        const std::pair<std::uint32_t, void *> later[] = {
            {NUV_END_NUV, nullptr},    {NUV_COLD_START, &cold}, {NUV_WARM_START, nullptr},
            {NUV_CLOSE_COM, nullptr},  {NUV_REOPEN_COM, nullptr},
            {NUV_CHANGE_NUV_PARAMS, &change}, {99, nullptr}};
        for (const auto &[operation, params] : later) {
            expect(Call(operation, params) == 0,
                   "operation " + std::to_string(operation) + " did not answer 0");
        }
        expect(TestPlatform::Get().events.empty(), "an ended driver called or logged something");
        expect(std::memcmp(&snapshot, &context, sizeof context) == 0,
               "an ended driver changed the context");
        return problems;
    }
};

TEST_F(LifecycleDeathTest, EndNuvEndsTheDriverForEveryLaterCall) {
    for (const EndRow &row : kEndRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                const std::string problems = EndNuvProblems(row);
                std::fputs(problems.c_str(), stderr);
                std::exit(problems.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
