// SPDX-License-Identifier: MIT
// VIDID.DLL as the host uses it: loaded with LoadLibrary, NuvMain found by
// name, 32-bit records, messages through TAVREN.dll's err. Run under Wine by
// scripts/wine-test.sh, with the simulated controllers on COM ports mapped to
// ptys. What the script set up comes in through the environment:
//   VIDID_PORT         answers every dialogue
//   VIDID_RETRY_PORT   gives no answer to its first two dialogues
//   VIDID_SILENT_PORT  never answers
//   VIDID_MISSING_PORT is not mapped to any device
//   VIDID_DB           the DB the controllers hold
//   VIDID_PRESET       file of "word value" lines: that DB's preset words
//   VIDID_CLI          vidid.exe, in the folder of the test and the DLLs
//
// Wine does not enforce the exclusive open of a serial device: a second open
// of a port that is open succeeds. That the driver's open is exclusive is
// tested on the Linux build only.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/channel.h"
#include "host/driver.h"
#include "tavren.h"
#include "vidid/nuv.h"

namespace {

static_assert(sizeof(void *) == 4, "the host is a 32-bit process");

// Wine configures a pty through termios, and a pty keeps no parity: even
// parity is accepted at the first configuration of the pty and refused at
// every later one. So every port here runs without parity (code 0); parity
// itself is covered by the unit tests.
constexpr LineSettings kWineLine{9600, 8, 2, 0};
// The controllers answer within milliseconds; the margin is for a loaded machine.
constexpr std::uint32_t kTimeout = 50;        // units of 10 ms
constexpr std::uint32_t kSilentTimeout = 5;   // every attempt waits it out in full

struct Message {
    std::int32_t level;
    std::string text;
};

std::vector<Message> messages;

void __cdecl Collect(std::int32_t level, const char *text) { messages.push_back({level, text}); }

std::string Logged() {
    std::string all;
    for (const Message &m : messages) all += "  " + std::to_string(m.level) + " " + m.text + "\n";
    return all.empty() ? "  (nothing)\n" : all;
}

// Index of the first message with this level and text, or -1.
int Find(std::int32_t level, const std::string &text) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].level == level && messages[i].text == text) return static_cast<int>(i);
    }
    return -1;
}

int FindStartingWith(const std::string &prefix) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].text.rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

// The handle of the last successful open, or 0.
std::uint32_t OpenedHandle() {
    const std::string prefix = "VIDID> OpenCom() exited OK, file handle ";
    for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
        if (m->level == NUV_LOG_TRACE && m->text.rfind(prefix, 0) == 0) {
            return static_cast<std::uint32_t>(std::stoul(m->text.substr(prefix.size())));
        }
    }
    return 0;
}

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set (scripts/wine-test.sh sets it)";
        return {};
    }
    return value;
}

// The preset words of the controllers' DB, by word number.
const std::map<std::uint32_t, std::uint16_t> &Preset() {
    static const std::map<std::uint32_t, std::uint16_t> words = [] {
        std::map<std::uint32_t, std::uint16_t> read;
        const std::string path = Env("VIDID_PRESET");
        std::FILE *file = std::fopen(path.c_str(), "r");
        if (file == nullptr) {
            ADD_FAILURE() << "cannot read the preset file '" << path << "'";
            return read;
        }
        unsigned word = 0;
        unsigned value = 0;
        while (std::fscanf(file, "%u %u", &word, &value) == 2) {
            read[word] = static_cast<std::uint16_t>(value);
        }
        std::fclose(file);
        return read;
    }();
    return words;
}

std::uint16_t PresetWord(std::uint32_t word) {
    const auto found = Preset().find(word);
    if (found == Preset().end()) {
        ADD_FAILURE() << "the preset file has no word " << word;
        return 0;
    }
    return found->second;
}

std::uint32_t Db() { return static_cast<std::uint32_t>(std::stoul(Env("VIDID_DB"))); }

// The loaded DLL, as the host holds it: found beside the test, where
// scripts/wine-test.sh runs it.
class Driver {
public:
    Driver() { Load(); }

    void Load() {
        std::string error;
        ASSERT_TRUE(driver_.Load("VIDID.DLL", error)) << error;
        ASSERT_NE(driver_.setLogSink(), nullptr) << "TAVREN.dll has no TavrenSetSink";
        driver_.setLogSink()(Collect);
    }
    void Unload() { driver_.Unload(); }

    std::int32_t Call(CallBlock &block) const {
        if (!driver_.Loaded()) {
            ADD_FAILURE() << "VIDID.DLL is not loaded";
            return -1;
        }
        return driver_.Call(block);
    }
    NuvSetTraceSinkFunction setTrace() const { return driver_.setTraceSink(); }

private:
    vidid::host::Driver driver_;
};

Driver &TheDriver() {
    static Driver driver;
    return driver;
}

// Every channel calls the DLL loaded now, which a test may load anew.
std::int32_t NUV_CALL CallTheDriver(CallBlock *block) { return TheDriver().Call(*block); }

// One channel of the host: its context block and its number.
class Channel {
public:
    explicit Channel(std::uint32_t number = 1) : channel_(CallTheDriver, number) {}
    ~Channel() {
        // The next test opens the same port.
        Call(NUV_CLOSE_COM);
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    std::int32_t Call(std::uint32_t operation, void *params = nullptr) {
        return channel_.Call(operation, params);
    }

    std::int32_t ColdStart(const std::string &port, bool openNow,
                           std::uint32_t timeout = kTimeout) {
        return channel_.ColdStart(port, timeout, kWineLine, openNow);
    }

    std::int32_t Change(const std::string &port) {
        return channel_.Change(port, kTimeout, kWineLine);
    }

    // SingleRead; element 1 of the value array receives the result.
    std::int32_t Read(std::uint32_t word, std::int32_t bit, std::uint16_t &value) {
        std::array<std::uint16_t, 2> values{0xBEEF, 0xBEEF};
        ReadRequest request{};
        request.dbNumber = Db();
        request.wordNumber = word;
        request.bitNumber = bit;
        request.wordCount = 7;
        request.values = values.data();
        const std::int32_t result = Call(NUV_SINGLE_READ, &request);
        value = values[1];
        EXPECT_EQ(values[0], 0xBEEF) << "SingleRead wrote element 0 of the value array";
        if (result == NUV_DONE) {
            EXPECT_EQ(request.wordCount, 1) << "SingleRead sets wordCount";
        }
        return result;
    }

    std::int32_t Write(std::uint32_t word, std::int32_t bit, std::uint16_t value) {
        return channel_.Write(Db(), word, bit, value);
    }

private:
    vidid::host::Channel channel_;
};

class Wine : public ::testing::Test {
protected:
    void SetUp() override {
        TheDriver();
        messages.clear();
    }
};

// --- The description record, read at the host's raw byte offsets. ---

std::uint32_t U32At(const std::uint8_t *record, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

const char *TextAt(const std::uint8_t *record, std::size_t offset) {
    return reinterpret_cast<const char *>(static_cast<std::uintptr_t>(U32At(record, offset)));
}

std::uint16_t U16At(const std::uint8_t *record, std::size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

std::string ExpectedBanner() {
    const std::string line =
        "  VIDID: Siemens S5 100-U Family PLC, through programming port (32-bit) ";
    return std::string("\x08\x0A\xC9") + std::string(72, '\xCD') + "\xBB\x0A\xBA" + line +
           "\xBA\x0A\xC8" + std::string(72, '\xCD') + "\xBC";
}

TEST_F(Wine, DriverInfoRecordAtTheHostsOffsets) {
    // The call block too is built byte by byte: the DLL must read it where the host writes it.
    std::array<std::uint8_t, 40> info;
    info.fill(0xEE);
    std::array<std::uint8_t, 20> block{};
    const std::uint32_t operation = NUV_GET_NUV_INFO;
    const auto params = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info.data()));
    std::memcpy(block.data() + 4, &operation, 4);
    std::memcpy(block.data() + 16, &params, 4);
    ASSERT_EQ(TheDriver().Call(*reinterpret_cast<CallBlock *>(block.data())), NUV_DONE);

    EXPECT_EQ(U32At(info.data(), 0), 70U);
    EXPECT_EQ(U32At(info.data(), 12), 596U);
    EXPECT_EQ(U32At(info.data(), 16), 4U);
    EXPECT_EQ(U16At(info.data(), 20), 9600);
    EXPECT_EQ(U16At(info.data(), 22), 8);
    EXPECT_EQ(U16At(info.data(), 24), 2);
    EXPECT_EQ(U16At(info.data(), 26), 2);
    EXPECT_EQ(U32At(info.data(), 28), 1U);
    for (std::size_t i = 32; i < info.size(); ++i) {
        EXPECT_EQ(info[i], 0xEE) << "GetNuvInfo wrote byte " << i << ", past the 32-byte record";
    }

    const char *shortName = TextAt(info.data(), 4);
    ASSERT_NE(shortName, nullptr);
    EXPECT_STREQ(shortName, "Siemens S5 1xx-U ");
    EXPECT_STREQ(shortName + 18, "95U, 100U and 115U through programming port")
        << "the model names lie right behind the short name's terminator";

    const char *banner = TextAt(info.data(), 8);
    ASSERT_NE(banner, nullptr);
    const std::string expected = ExpectedBanner();
    ASSERT_EQ(expected.size(), 226U);
    ASSERT_EQ(std::strlen(banner), 226U);
    EXPECT_EQ(std::memcmp(banner, expected.data(), expected.size()), 0) << "the banner differs";

    // A second call hands out the same record, the same two pointers included.
    std::array<std::uint8_t, 40> again;
    again.fill(0xEE);
    CallBlock call{nullptr, NUV_GET_NUV_INFO, 0, 0, again.data()};
    ASSERT_EQ(TheDriver().Call(call), NUV_DONE);
    EXPECT_EQ(std::memcmp(info.data(), again.data(), info.size()), 0);

    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> GetNuvInfo() exited"), 0) << Logged();
}

// --- Channel lifecycle on a real port. ---

TEST_F(Wine, ColdStartOpensThePortAndCloseComClosesIt) {
    const std::string port = Env("VIDID_PORT");
    Channel channel;
    ASSERT_EQ(channel.ColdStart(port, true), NUV_DONE) << Logged();
    const std::uint32_t handle = OpenedHandle();
    ASSERT_NE(handle, 0U) << Logged();
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> ColdStart() port " + port + " opened, file handle " +
                                      std::to_string(handle)),
              0)
        << Logged();
    std::uint16_t value = 0;
    EXPECT_EQ(channel.Read(0, -1, value), NUV_DONE) << Logged();

    messages.clear();
    EXPECT_EQ(channel.Call(NUV_CLOSE_COM), NUV_DONE);
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> CloseCom() exited 0"), 0) << Logged();
    EXPECT_EQ(channel.Read(0, -1, value), NUV_REFUSED) << "a read on a closed port";

    messages.clear();
    EXPECT_EQ(channel.Call(NUV_REOPEN_COM), NUV_DONE) << Logged();
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> ReOpenCom() exited 0"), 0) << Logged();
    EXPECT_EQ(channel.Read(0, -1, value), NUV_DONE) << Logged();
    EXPECT_EQ(value, PresetWord(0));
}

TEST_F(Wine, ColdStartWithoutOpenNowLeavesThePortToReOpenCom) {
    Channel channel;
    ASSERT_EQ(channel.ColdStart(Env("VIDID_PORT"), false), NUV_DONE);
    EXPECT_EQ(FindStartingWith("VIDID> OpenCom()"), -1) << Logged();
    std::uint16_t value = 0;
    EXPECT_EQ(channel.Read(1, -1, value), NUV_REFUSED);

    ASSERT_EQ(channel.Call(NUV_REOPEN_COM), NUV_DONE) << Logged();
    EXPECT_EQ(channel.Read(1, -1, value), NUV_DONE) << Logged();
    EXPECT_EQ(value, PresetWord(1));
}

TEST_F(Wine, ChangeNuvParamsAfterCloseOpensThePort) {
    const std::string port = Env("VIDID_PORT");
    Channel channel;
    ASSERT_EQ(channel.ColdStart(port, true), NUV_DONE) << Logged();
    ASSERT_EQ(channel.Call(NUV_CLOSE_COM), NUV_DONE);

    messages.clear();
    EXPECT_EQ(channel.Change(port), NUV_DONE) << Logged();
    ASSERT_EQ(messages.size(), 1U) << "only OpenCom's message:\n" << Logged();
    EXPECT_NE(OpenedHandle(), 0U) << Logged();
    std::uint16_t value = 0;
    EXPECT_EQ(channel.Read(2, -1, value), NUV_DONE) << Logged();
    EXPECT_EQ(value, PresetWord(2));
}

TEST_F(Wine, ChangeNuvParamsToTheOpenPortOpensItAgainUnderWine) {
    // On Windows the second open of the open port is refused (exclusive
    // open) and ChangeNuvParams returns 2. Wine lets it through, so here the
    // new handle replaces the old one, which the driver does not close.
    const std::string port = Env("VIDID_PORT");
    Channel channel;
    ASSERT_EQ(channel.ColdStart(port, true), NUV_DONE) << Logged();
    const std::uint32_t first = OpenedHandle();

    messages.clear();
    EXPECT_EQ(channel.Change(port), NUV_DONE) << Logged();
    EXPECT_EQ(Find(NUV_LOG_TRACE, "VIDID> CloseCom() exited 0"), -1)
        << "the same name closes nothing:\n" << Logged();
    const std::uint32_t second = OpenedHandle();
    ASSERT_NE(second, 0U) << Logged();
    EXPECT_NE(second, first);
    std::uint16_t value = 0;
    EXPECT_EQ(channel.Read(3, -1, value), NUV_DONE) << Logged();
    EXPECT_EQ(value, PresetWord(3));

    // The host cleans up the handle the driver dropped; that it closes proves it was left open.
    EXPECT_NE(::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(first))), 0);
}

TEST_F(Wine, PortThatCannotBeOpened) {
    const std::string port = Env("VIDID_MISSING_PORT");
    Channel channel;
    EXPECT_EQ(channel.ColdStart(port, true), NUV_REFUSED);
    const int open = Find(NUV_LOG_ERROR, "VIDID> OpenCom() exited with error");
    EXPECT_GE(open, 0) << Logged();
    EXPECT_GT(Find(NUV_LOG_TRACE, "VIDID> ColdStart() unable to open " + port + " port"), open)
        << Logged();

    messages.clear();
    EXPECT_EQ(channel.Call(NUV_REOPEN_COM), NUV_FAILED);
    EXPECT_GE(Find(NUV_LOG_ERROR, "VIDID> ReOpenCom() exited 2"), 0) << Logged();
}

TEST_F(Wine, EndNuvEndsTheDriverUntilItIsLoadedAgain) {
    {
        Channel channel;
        ASSERT_EQ(channel.ColdStart(Env("VIDID_PORT"), true), NUV_DONE) << Logged();
        messages.clear();
        EXPECT_EQ(channel.Call(NUV_END_NUV), NUV_DONE);
        const int closed = Find(NUV_LOG_TRACE, "VIDID> CloseCom() exited 0");
        EXPECT_GE(closed, 0) << Logged();
        EXPECT_GT(Find(NUV_LOG_TRACE, "VIDID> EndNuv() exited, 0"), closed) << Logged();

        messages.clear();
        DriverInfo info{};
        EXPECT_EQ(channel.Call(NUV_GET_NUV_INFO, &info), NUV_DONE);
        EXPECT_EQ(info.contextSize, 0U) << "GetNuvInfo ran after EndNuv";
        EXPECT_EQ(channel.Call(17), NUV_DONE);
        // A read or write that did nothing is refused, never reported done.
        std::uint16_t value = 0;
        EXPECT_EQ(channel.Read(3, -1, value), NUV_REFUSED);
        EXPECT_EQ(value, 0xBEEF) << "SingleRead after EndNuv stored a value";
        EXPECT_EQ(channel.Write(3, -1, 0x1234), NUV_REFUSED);
        EXPECT_TRUE(messages.empty()) << Logged();
    }
    TheDriver().Unload();
    TheDriver().Load();
    DriverInfo info{};
    CallBlock block{nullptr, NUV_GET_NUV_INFO, 0, 0, &info};
    EXPECT_EQ(TheDriver().Call(block), NUV_DONE);
    EXPECT_EQ(info.contextSize, 596U) << "a fresh load is live again";
}

// --- Reads and writes against the simulated controller. ---

class WineReadWrite : public Wine {
protected:
    void SetUp() override {
        Wine::SetUp();
        ASSERT_EQ(channel.ColdStart(Env("VIDID_PORT"), true), NUV_DONE) << Logged();
        messages.clear();
    }
    void TearDown() override {
        EXPECT_EQ(FindStartingWith("VIDID> DoRead(), # of retries"), -1)
            << "a working controller needs no retries:\n" << Logged();
    }
    Channel channel;
};

TEST_F(WineReadWrite, WordReads) {
    // Words 7 and 8 hold DLE bytes, which travel doubled.
    for (std::uint32_t word : {0U, 7U, 8U, 254U}) {
        std::uint16_t value = 0;
        EXPECT_EQ(channel.Read(word, -1, value), NUV_DONE) << "word " << word << "\n" << Logged();
        EXPECT_EQ(value, PresetWord(word)) << "word " << word;
    }
    EXPECT_TRUE(messages.empty()) << "a clean read logs nothing:\n" << Logged();
}

TEST_F(WineReadWrite, BitReads) {
    const struct {
        std::uint32_t word;
        std::int32_t bit;
        std::uint16_t expected;
    } cases[] = {{9, 15, 1}, {9, 0, 1}, {9, 1, 0}, {9, 14, 0}, {7, 4, 1}, {7, 12, 1}, {7, 5, 0}};
    for (const auto &c : cases) {
        ASSERT_EQ((PresetWord(c.word) >> c.bit) & 1U, c.expected) << "the preset changed";
        std::uint16_t value = 0xBEEF;
        EXPECT_EQ(channel.Read(c.word, c.bit, value), NUV_DONE) << Logged();
        EXPECT_EQ(value, c.expected) << "word " << c.word << " bit " << c.bit;
    }
}

TEST_F(WineReadWrite, BlockReadOf255Words) {
    std::array<std::uint16_t, 256> values;
    values.fill(0xBEEF);
    ReadRequest request{};
    request.dbNumber = Db();
    request.wordNumber = 0;
    request.wordCount = 255;
    request.values = values.data();
    ASSERT_EQ(channel.Call(NUV_BLOCK_READ, &request), NUV_DONE) << Logged();
    for (std::uint32_t i = 0; i < 255; ++i) {
        EXPECT_EQ(values[i], PresetWord(i)) << "word " << i;
    }
    EXPECT_EQ(values[255], 0xBEEF) << "BlockRead wrote past wordCount";
}

TEST_F(WineReadWrite, WordWritesReadBack) {
    // 0x1010 goes out with both bytes doubled.
    for (const auto &[word, value] : {std::pair<std::uint32_t, std::uint16_t>{300, 0x1234},
                                      {301, 0x1010}}) {
        const std::uint16_t preset = PresetWord(word);
        ASSERT_NE(preset, value);
        std::uint16_t read = 0;
        ASSERT_EQ(channel.Read(word, -1, read), NUV_DONE) << Logged();
        EXPECT_EQ(read, preset) << "word " << word << " before the write";

        EXPECT_EQ(channel.Write(word, -1, value), NUV_DONE) << Logged();
        ASSERT_EQ(channel.Read(word, -1, read), NUV_DONE) << Logged();
        EXPECT_EQ(read, value) << "word " << word << " after the write";

        EXPECT_EQ(channel.Write(word, -1, preset), NUV_DONE) << Logged();
        ASSERT_EQ(channel.Read(word, -1, read), NUV_DONE) << Logged();
        EXPECT_EQ(read, preset) << "word " << word << " after writing the preset back";
    }
}

TEST_F(WineReadWrite, BitSetAndClearKeepTheOtherBits) {
    const std::uint32_t word = 302;
    const std::uint16_t preset = PresetWord(word);
    ASSERT_EQ(channel.Write(word, -1, 0x00F0), NUV_DONE) << Logged();
    const struct {
        std::int32_t bit;
        std::uint16_t value;  // any non-zero value sets
        std::uint16_t expected;
    } steps[] = {{3, 1, 0x00F8}, {4, 0, 0x00E8}, {15, 7, 0x80E8}, {0, 0xFFFF, 0x80E9},
                 {15, 0, 0x00E9}, {3, 0, 0x00E1}};
    for (const auto &s : steps) {
        EXPECT_EQ(channel.Write(word, s.bit, s.value), NUV_DONE) << Logged();
        std::uint16_t read = 0;
        ASSERT_EQ(channel.Read(word, -1, read), NUV_DONE) << Logged();
        EXPECT_EQ(read, s.expected) << "bit " << s.bit << " with value " << s.value;
    }
    EXPECT_EQ(channel.Write(word, -1, preset), NUV_DONE) << Logged();
}

TEST_F(Wine, ControllerFailingTheFirstTwoDialogues) {
    Channel channel;
    ASSERT_EQ(channel.ColdStart(Env("VIDID_RETRY_PORT"), true, 20), NUV_DONE) << Logged();
    messages.clear();
    std::uint16_t value = 0;
    EXPECT_EQ(channel.Read(4, -1, value), NUV_DONE) << Logged();
    EXPECT_EQ(value, PresetWord(4));
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> ReadDBAddr() Receive() error #1 (r=1)"), 0) << Logged();
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> ReadDBAddr() Receive() error #1 (r=2)"), 0) << Logged();
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> DoRead(), # of retries : 2"), 0) << Logged();
}

TEST_F(Wine, SilentControllerFailsReadsAndWritesWith2) {
    Channel channel;
    ASSERT_EQ(channel.ColdStart(Env("VIDID_SILENT_PORT"), true, kSilentTimeout), NUV_DONE)
        << Logged();
    messages.clear();
    std::uint16_t value = 0xBEEF;
    EXPECT_EQ(channel.Read(5, -1, value), NUV_FAILED);
    EXPECT_EQ(value, 0xBEEF) << "a failed read stores nothing";
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> ReadDBAddr() Receive() error #1 (r=" +
                                          std::to_string(attempt) + ")"),
                  0)
            << Logged();
    }
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> DoRead(), # of retries : 4"), 0) << Logged();
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> Single Read() , ret val is 2"), 0) << Logged();

    messages.clear();
    EXPECT_EQ(channel.Write(5, -1, 0x4321), NUV_FAILED);
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> ReadDBAddr() Receive() error #1 (r=5)"), 0) << Logged();
    EXPECT_GE(Find(NUV_LOG_TRACE, "VIDID> Single Write() , ret val is 2"), 0) << Logged();
}

// --- The initialisation file, looked up in the working directory. ---

std::vector<std::uint32_t> sendTimes;

void __cdecl TimeSends(std::uint32_t, std::uint32_t timeMs, std::int32_t direction,
                       const std::uint8_t *, std::uint32_t) {
    if (direction == NUV_TRACE_TO_CONTROLLER) sendTimes.push_back(timeMs);
}

TEST_F(Wine, InitialisationFileFromTheWorkingDirectory) {
    ASSERT_NE(TheDriver().setTrace(), nullptr) << "VIDID.DLL exports no NuvSetTraceSink";
    const char *name = "VIDID05.INT";
    {
        std::FILE *file = std::fopen(name, "wb");
        ASSERT_NE(file, nullptr) << "cannot create " << name << " in the working directory";
        std::fputs("ifg = 25\r\n\r\n# gap\r\n", file);
        std::fclose(file);
    }
    {
        Channel channel(5);
        const std::int32_t started = channel.ColdStart(Env("VIDID_PORT"), true);
        std::remove(name);
        ASSERT_EQ(started, NUV_DONE) << Logged();
        const int gap = Find(NUV_LOG_TRACE, "VIDID> ReadInitFile() Inter Frame Gap = 25");
        EXPECT_GE(gap, 0) << Logged();
        EXPECT_GE(Find(NUV_LOG_ERROR, "VIDID> ReadIntFile() illegal line 3 in 'VIDID05.INT'"), 0)
            << Logged();
        EXPECT_GT(FindStartingWith("VIDID> OpenCom() exited OK"), gap)
            << "the file is read before the port is opened:\n" << Logged();

        sendTimes.clear();
        TheDriver().setTrace()(TimeSends);
        std::uint16_t value = 0;
        const std::int32_t read = channel.Read(6, -1, value);
        TheDriver().setTrace()(nullptr);
        EXPECT_EQ(read, NUV_DONE) << Logged();
        EXPECT_EQ(value, PresetWord(6));
        ASSERT_GE(sendTimes.size(), 2U);
        for (std::size_t i = 1; i < sendTimes.size(); ++i) {
            EXPECT_GE(sendTimes[i] - sendTimes[i - 1], 25U) << "send " << i << " came early";
        }
    }
}

// --- vidid.exe, the command-line host, run as an integrator runs it. ---

struct Outcome {
    DWORD status = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

std::string ReadText(const char *path) {
    std::string text;
    if (std::FILE *file = std::fopen(path, "r"); file != nullptr) {
        char chunk[512];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
        std::fclose(file);
    }
    return text;
}

HANDLE InheritableFile(const char *path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the program with the arguments, its output caught in files; in the
// folder given, else in this one.
Outcome RunProgram(const std::string &program, const std::string &arguments,
            const char *folder = nullptr) {
    Outcome outcome;
    std::string command = program + " " + arguments;
    const HANDLE out = InheritableFile("vidid.out");
    const HANDLE err = InheritableFile("vidid.err");
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_NE(err, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, folder, &startup, &process);
    ::CloseHandle(out);
    ::CloseHandle(err);
    if (started == 0) {
        ADD_FAILURE() << "cannot start '" << command << "', error " << ::GetLastError();
        return outcome;
    }
    if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.hProcess, 1);
        ADD_FAILURE() << "'" << command << "' did not end within 60 s";
    }
    ::GetExitCodeProcess(process.hProcess, &outcome.status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    outcome.out = ReadText("vidid.out");
    outcome.err = ReadText("vidid.err");
    return outcome;
}

// vidid.exe (VIDID_CLI), from the folder of the test and the DLLs.
Outcome RunVidid(const std::string &arguments) { return RunProgram(Env("VIDID_CLI"), arguments); }

std::string Show(const Outcome &outcome) {
    return "exit " + std::to_string(outcome.status) + "\nstdout:\n" + outcome.out +
           "stderr:\n" + outcome.err;
}

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The address text of a word of the controllers' DB: DDDWWW.
std::string AddressOf(std::uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "%03u%03u", static_cast<unsigned>(Db()),
                  static_cast<unsigned>(word));
    return text;
}

std::string Row(std::uint32_t word, std::uint16_t value) {
    char text[64];
    std::snprintf(text, sizeof text, "DB %3u  word %3u  %5u  0x%04X\n",
                  static_cast<unsigned>(Db()), static_cast<unsigned>(word),
                  static_cast<unsigned>(value), static_cast<unsigned>(value));
    return text;
}

// The ports under Wine run without parity; the time-out leaves a margin.
std::string LineOptions(const std::string &port) {
    return "--port " + port + " --parity none --timeout " + std::to_string(kTimeout);
}

TEST(Vidid, InfoLoadsTheDllBesideItAndShowsItsMessages) {
    const Outcome info = RunVidid("info --log-level trace");
    ASSERT_EQ(info.status, 0U) << Show(info);
    for (const char *expected :
         {"short name    Siemens S5 1xx-U \n", "context size  596 bytes\n",
          "line          9600 baud, 8 data bits, even parity, 2 stop bits\n",
          "VIDID: Siemens S5 100-U Family PLC, through programming port (32-bit)"}) {
        EXPECT_TRUE(Has(info.out, expected)) << "missing: " << expected << "\n" << Show(info);
    }
    EXPECT_TRUE(Has(info.err, "8 VIDID> GetNuvInfo() exited")) << "the driver's messages reach "
                                                                  "vidid through TAVREN.dll\n"
                                                               << Show(info);
    const Outcome quiet = RunVidid("info");
    ASSERT_EQ(quiet.status, 0U) << Show(quiet);
    EXPECT_EQ(quiet.err, "") << "messages shown without --log-level\n" << Show(quiet);
}

// The zip unpacked: vidid.exe and VIDID.DLL side by side, the stand-in
// TAVREN.dll in test-stand-in\, and the host's folder with its own beside them.
struct Layout {
    const char *name;
    bool tavrenBeside;
    bool standIn;
    DWORD status;
    const char *saysOnStderr;  // "" for nothing at all
};

void Place(const std::string &from, const std::string &to, bool present) {
    if (present) {
        ASSERT_NE(::CopyFileA(from.c_str(), to.c_str(), FALSE), 0) << from << " -> " << to;
    } else {
        ::DeleteFileA(to.c_str());
    }
}

TEST(Vidid, UnzippedItTakesTheStandInWhenNoTavrenLiesBesideIt) {
    const Layout layouts[] = {
        {"zip", false, true, 0, "vidid: no TAVREN.dll beside vidid.exe: using the test stand-in "},
        {"host", true, true, 0, ""},
        {"bare", false, false, 2, "TAVREN.dll must lie beside it"},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string folder = std::string("layout-") + layout.name;
        ::CreateDirectoryA(folder.c_str(), nullptr);
        ::CreateDirectoryA((folder + "\\test-stand-in").c_str(), nullptr);
        Place(Env("VIDID_CLI"), folder + "\\vidid.exe", true);
        Place("VIDID.DLL", folder + "\\VIDID.DLL", true);
        Place("TAVREN.dll", folder + "\\TAVREN.dll", layout.tavrenBeside);
        Place("TAVREN.dll", folder + "\\test-stand-in\\TAVREN.dll", layout.standIn);
        // Run from its own folder: a TAVREN.dll in the working folder would be found too.
        const Outcome info = RunProgram(folder + "\\vidid.exe", "info", folder.c_str());
        EXPECT_EQ(info.status, layout.status) << Show(info);
        if (*layout.saysOnStderr == '\0') {
            EXPECT_EQ(info.err, "") << Show(info);
        } else {
            EXPECT_TRUE(Has(info.err, layout.saysOnStderr)) << Show(info);
        }
        if (layout.status == 0) {
            EXPECT_TRUE(Has(info.out, "context size  596 bytes\n")) << Show(info);
        }
    }
}

TEST(Vidid, ReadsAndWritesTheControllersWords) {
    const std::string line = LineOptions(Env("VIDID_PORT"));
    const Outcome block = RunVidid("read " + line + " " + AddressOf(6) + " --count 3");
    ASSERT_EQ(block.status, 0U) << Show(block);
    EXPECT_EQ(block.out, Row(6, PresetWord(6)) + Row(7, PresetWord(7)) + Row(8, PresetWord(8)))
        << Show(block);

    const std::uint32_t word = 250;
    const std::uint16_t preset = PresetWord(word);
    const std::uint16_t value = preset ^ 0x5AA5;
    const Outcome write = RunVidid("write " + line + " " + AddressOf(word) + " " +
                                   std::to_string(value) + " --format hex");
    ASSERT_EQ(write.status, 0U) << Show(write);
    char wrote[64];
    std::snprintf(wrote, sizeof wrote, "wrote 0x%04X to DB %u word %u\n",
                  static_cast<unsigned>(value), static_cast<unsigned>(Db()),
                  static_cast<unsigned>(word));
    EXPECT_EQ(write.out, wrote) << Show(write);
    const Outcome back = RunVidid("read " + line + " " + AddressOf(word));
    EXPECT_EQ(back.status, 0U) << Show(back);
    EXPECT_EQ(back.out, Row(word, value)) << Show(back);

    const Outcome restore =
        RunVidid("write " + line + " " + AddressOf(word) + " " + std::to_string(preset));
    EXPECT_EQ(restore.status, 0U) << Show(restore);
}

TEST(Vidid, AFailedReadQuotesTheDriversReason) {
    const Outcome silent =
        RunVidid("read --port " + Env("VIDID_SILENT_PORT") + " --parity none --timeout " +
                 std::to_string(kSilentTimeout) + " " + AddressOf(5));
    EXPECT_EQ(silent.status, 2U) << Show(silent);
    EXPECT_EQ(silent.out, "") << Show(silent);
    EXPECT_TRUE(Has(silent.err, "vidid read: reading DB " + std::to_string(Db()) +
                                    " word 5 failed (VIDID> "))
        << Show(silent);
}

TEST(Vidid, PortsListsTheComPortsTheSystemKnowsAndAnUnknownOneIsNamed) {
    const Outcome ports = RunVidid("ports --format csv");
    ASSERT_EQ(ports.status, 0U) << Show(ports);
    for (const std::string &port : {Env("VIDID_PORT"), Env("VIDID_RETRY_PORT")}) {
        EXPECT_TRUE(Has(ports.out, "\n" + port + ",\\Device\\Serial")) << port << "\n" << Show(ports);
    }
    // COM12 is mapped nowhere: the driver's name for it is \\.\COM12, and the system has none.
    const Outcome missing = RunVidid("read --port COM12 --parity none " + AddressOf(5));
    EXPECT_EQ(missing.status, 1U) << Show(missing);
    EXPECT_TRUE(Has(missing.err, "vidid read: cannot open port 'COM12': the system has no port COM12"))
        << Show(missing);
}

TEST(Vidid, VersionIsTheProjectsVersion) {
    for (const char *command : {"--version", "info"}) {
        const Outcome outcome = RunVidid(command);
        EXPECT_EQ(outcome.status, 0U) << command << ": " << Show(outcome);
        EXPECT_TRUE(Has(outcome.out, VIDID_VERSION)) << command << ": " << Show(outcome);
    }
}

TEST(Vidid, DemoSaysItRunsOnLinuxOnly) {
    const Outcome demo = RunVidid("demo");
    EXPECT_EQ(demo.status, 64U) << Show(demo);
    EXPECT_EQ(demo.out, "") << Show(demo);
    EXPECT_TRUE(Has(demo.err, "Linux only")) << Show(demo);
    EXPECT_EQ(std::count(demo.err.begin(), demo.err.end(), '\n'), 1) << Show(demo);
}

// --- The version resource, as Explorer's Properties and a host read it. ---

struct VersionCase {
    const char *file;
    DWORD fileType;
    const char *description;  // the start of it
};

std::string VersionText(const std::vector<char> &data, const char *name) {
    void *value = nullptr;
    UINT length = 0;
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (::VerQueryValueA(data.data(), path.c_str(), &value, &length) == 0 || length == 0) {
        return "(no " + std::string(name) + ")";
    }
    return static_cast<const char *>(value);
}

TEST(VersionResource, TheShippedFilesCarryTheProjectsVersion) {
    constexpr VersionCase kCases[] = {
        {"VIDID.DLL", VFT_DLL, "VIDID driver for Siemens S5"},
        {"vidid.exe", VFT_APP, "VIDID command-line host"},
    };
    const DWORD version = MAKELONG(VIDID_VERSION_MINOR, VIDID_VERSION_MAJOR);
    const DWORD patch = MAKELONG(0, VIDID_VERSION_PATCH);
    for (const VersionCase &c : kCases) {
        SCOPED_TRACE(c.file);
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeA(c.file, &ignored);
        ASSERT_GT(size, 0U) << c.file << " has no version resource (error " << ::GetLastError()
                            << ")";
        std::vector<char> data(size);
        ASSERT_NE(::GetFileVersionInfoA(c.file, 0, size, data.data()), 0);

        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        ASSERT_NE(::VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &length),
                  0);
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
        EXPECT_EQ(fixed->dwFileVersionMS, version);
        EXPECT_EQ(fixed->dwFileVersionLS, patch);
        EXPECT_EQ(fixed->dwProductVersionMS, version);
        EXPECT_EQ(fixed->dwProductVersionLS, patch);
        EXPECT_EQ(fixed->dwFileType, c.fileType);

        EXPECT_EQ(VersionText(data, "FileVersion"), VIDID_VERSION);
        EXPECT_EQ(VersionText(data, "ProductVersion"), VIDID_VERSION);
        EXPECT_EQ(VersionText(data, "ProductName"), "VIDID");
        EXPECT_EQ(VersionText(data, "OriginalFilename"), c.file);
        EXPECT_EQ(VersionText(data, "FileDescription").rfind(c.description, 0), 0U)
            << VersionText(data, "FileDescription");
    }
}

}  // namespace
