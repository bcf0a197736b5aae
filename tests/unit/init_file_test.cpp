// SPDX-License-Identifier: MIT
// The initialisation file, with real files in a fresh working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/init_file.h"
#include "host/channel.h"
#include "host/working_folder.h"
#include "support/test_platform.h"

namespace {

using vidid::testing::TestPlatform;
using namespace std::string_literals;
using Logged = std::vector<std::pair<std::int32_t, std::string>>;

constexpr std::int32_t T = 8;   // trace
constexpr std::int32_t E = 32;  // error
constexpr std::uint32_t kUntouched = 0xC0FFEE;

std::string Illegal(unsigned line, const char *file = "VIDID.INT") {
    return "VIDID> ReadIntFile() illegal line " + std::to_string(line) + " in '" + file + "'";
}
std::string Gap(unsigned gap) {
    return "VIDID> ReadInitFile() Inter Frame Gap = " + std::to_string(gap);
}

class InitFile : public ::testing::Test {
protected:
    void SetUp() override {
        TestPlatform::Get().Reset();
        ASSERT_TRUE(directory_.Ok());
    }

    static void Write(const std::string &name, const std::string &content) {
        std::ofstream(name, std::ios::binary) << content;
    }
    // ReadInitFile on a context whose gap holds kUntouched; the gap it leaves.
    static std::uint32_t Read(std::uint32_t channel) {
        vidid::ChannelContext context{};
        context.interFrameGap = kUntouched;
        CallBlock block = vidid::host::Channel(NuvMain, channel, &context).Block(NUV_COLD_START);
        vidid::ReadInitFile(block);
        return context.interFrameGap;
    }
    static Logged Messages() {
        Logged logged;
        for (const auto &m : TestPlatform::Get().messages) logged.emplace_back(m.level, m.text);
        return logged;
    }

private:
    vidid::host::WorkingFolder directory_{"vidid-init"};
};

// ---- file names ----

struct NameCase {
    std::uint32_t channel;
    std::vector<std::string> present;
    const char *opened;  // nullptr: none opens
};

TEST_F(InitFile, NamesAreTriedInOrderAndNeverCut) {
    const NameCase cases[] = {
        {3, {"VIDID03.INT", "VIDID3.INT", "VIDID.INT"}, "VIDID03.INT"},
        {3, {"VIDID3.INT", "VIDID.INT"}, "VIDID3.INT"},
        {3, {"VIDID.INT"}, "VIDID.INT"},
        {3, {"VIDID003.INT", "vidid03.int"}, nullptr},
        {0, {"VIDID00.INT", "VIDID0.INT", "VIDID.INT"}, "VIDID00.INT"},
        {0, {"VIDID0.INT", "VIDID.INT"}, "VIDID0.INT"},
        {12, {"VIDID12.INT", "VIDID.INT"}, "VIDID12.INT"},
        {12, {"VIDID012.INT", "VIDID.INT"}, "VIDID.INT"},
        {999999, {"VIDID999999.INT", "VIDID.INT"}, "VIDID999999.INT"},
        // "VIDID1000000.IN" is what a cut name would open.
        {1000000, {"VIDID1000000.IN", "VIDID.INT"}, "VIDID.INT"},
        {0xFFFFFFFFU, {"VIDID4294967295", "VIDID.INT"}, "VIDID.INT"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + ", expecting " +
                     (c.opened != nullptr ? c.opened : "none"));
        for (const std::string &name : c.present) Write(name, "");
        std::array<char, 16> name{};
        std::FILE *file = vidid::OpenInitFile("VIDID", name, c.channel);
        if (c.opened == nullptr) {
            EXPECT_EQ(file, nullptr);
        } else {
            EXPECT_NE(file, nullptr);
            EXPECT_STREQ(name.data(), c.opened);
        }
        if (file != nullptr) std::fclose(file);
        for (const std::string &name : c.present) std::filesystem::remove(name);
    }
}

TEST_F(InitFile, TheMessageNamesTheFileThatWasOpened) {
    Write("VIDID03.INT", "\nifg\n");
    Write("VIDID3.INT", "IFG = 1\n");
    EXPECT_EQ(Read(3), kUntouched);
    EXPECT_EQ(Messages(), (Logged{{E, Illegal(2, "VIDID03.INT")}}));
}

TEST_F(InitFile, NoFileChangesNothingAndLogsNothing) {
    EXPECT_EQ(Read(3), kUntouched);
    EXPECT_TRUE(TestPlatform::Get().events.empty());
}

TEST_F(InitFile, AFileThatCannotBeReadCountsAsEmpty) {
    // A regular file that opens, but whose first read fails (EIO at address 0).
    ASSERT_EQ(::symlink("/proc/self/mem", "VIDID.INT"), 0);
    std::array<char, 16> name{};
    std::FILE *file = vidid::OpenInitFile("VIDID", name, 3);
    ASSERT_NE(file, nullptr) << "the file does not open, so its read is not tried";
    std::fclose(file);
    EXPECT_EQ(Read(3), kUntouched);
    EXPECT_TRUE(Messages().empty());
}

// Only a regular file is an initialisation file: anything else of that name
// is passed over for the next name, and never waited on or read for good.
TEST_F(InitFile, ADirectoryAFifoOrADeviceOfThatNameIsNoFile) {
    struct Case {
        const char *name;
        std::function<bool()> make;  // puts something that is no file at VIDID03.INT
    };
    const Case cases[] = {
        {"Directory", [] { return std::filesystem::create_directory("VIDID03.INT"); }},
        {"FifoWithoutAWriter", [] { return ::mkfifo("VIDID03.INT", 0600) == 0; }},
        {"LinkToDevZero", [] { return ::symlink("/dev/zero", "VIDID03.INT") == 0; }},
        {"LinkToDevUrandom", [] { return ::symlink("/dev/urandom", "VIDID03.INT") == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestPlatform::Get().Reset();
        std::filesystem::remove_all("VIDID03.INT");
        ASSERT_TRUE(c.make());
        Write("VIDID.INT", "IFG = 6\n");
        ::alarm(20);  // a blocking open or an endless read ends the test here
        EXPECT_EQ(Read(3), 6U) << "VIDID.INT was not read";
        ::alarm(0);
        EXPECT_EQ(Messages(), (Logged{{T, Gap(6)}}));
        std::filesystem::remove("VIDID.INT");
    }
}

TEST_F(InitFile, OnlyTheFirst64KiBAreRead) {
    std::string content = "IFG = 5\n";
    content += std::string(65536 - content.size() - 2, '\n');
    Write("VIDID.INT", content + "\n\nIFG = 9\n");
    EXPECT_EQ(Read(3), 5U);
    EXPECT_EQ(Messages(),
              (Logged{{T, Gap(5)},
                      {T, "VIDID> ReadInitFile() 'VIDID.INT' read only to its first 65536 bytes"}}));

    TestPlatform::Get().Reset();
    Write("VIDID.INT", content + "\n\n");
    EXPECT_EQ(Read(3), 5U);
    EXPECT_EQ(Messages(), (Logged{{T, Gap(5)}})) << "a file of exactly 64 KiB is read whole";
}

TEST_F(InitFile, TheLineThe64KiBCapCutsIsDroppedNotReadShort) {
    const std::string cut = "VIDID> ReadInitFile() 'VIDID.INT' read only to its first 65536 bytes";
    struct Case {
        const char *name;
        std::string lastLine;  // cut after all but its last two characters
        std::uint32_t gap;
    };
    for (const Case &c : {Case{"AGapOf77IsNoGapOf7", "IFG = 77\n", 5},
                          Case{"AnIllegalLineIsNotReported", "# gap\n", 5},
                          Case{"ACrLfEndCutAfterItsCr", "IFG = 8\r\n", 5}}) {
        SCOPED_TRACE(c.name);
        TestPlatform::Get().Reset();
        std::string content = "IFG = 5\n";
        const std::size_t kept = c.lastLine.size() - 2;
        content += std::string(65536 - content.size() - kept, '\n');
        Write("VIDID.INT", content + c.lastLine);
        EXPECT_EQ(Read(3), c.gap);
        EXPECT_EQ(Messages(), (Logged{{T, Gap(5)}, {T, cut}}));
    }
}

// ---- lines ----

struct LineCase {
    const char *name;
    std::string content;
    std::uint32_t gap;
    Logged messages;
};

const std::string k254(254, 'x');
const std::string k255(255, 'x');

const LineCase kLineCases[] = {
    {"LowerCaseWithoutBlanks", "ifg=20\n", 20, {{T, Gap(20)}}},
    {"TrailingTextIgnored", "IFG = 15 ms\n", 15, {{T, Gap(15)}}},
    {"NoEqualsSign", "IFG 15\n", kUntouched, {{E, Illegal(1)}}},
    {"NoNumber", "IFG =\n", kUntouched, {{E, Illegal(1)}}},
    {"AnyWhiteSpaceAndNoFinalLineEnd", "\t IfG\v=\f 42", 42, {{T, Gap(42)}}},
    {"BlanksOnlyAndACommentAreIllegal", "\n# gap\n   \nIFG = 1\n", 1,
     {{E, Illegal(2)}, {E, Illegal(3)}, {T, Gap(1)}}},
    {"EmptyLinesAreSilent", "\n\nIFG = 3\n\n", 3, {{T, Gap(3)}}},
    {"CrLfEndings", "\r\n# x\r\nifg = 7\r\n", 7, {{E, Illegal(2)}, {T, Gap(7)}}},
    {"TheLastMatchWins", "IFG = 10\nIFG = 30\n", 30, {{T, Gap(10)}, {T, Gap(30)}}},
    {"LargestValueIsClampedToASecond", "IFG = 4294967295\n", 1000,
     {{T, Gap(4294967295U)},
      {T, "VIDID> ReadInitFile() Inter Frame Gap 4294967295 too large, using 1000"}}},
    {"ASecondIsTakenAsItIs", "IFG = 1000\n", 1000, {{T, Gap(1000)}}},
    {"JustAboveASecond", "IFG = 1001\n", 1000,
     {{T, Gap(1001)}, {T, "VIDID> ReadInitFile() Inter Frame Gap 1001 too large, using 1000"}}},
    {"LeadingZerosAreNotBeyond32Bits", "IFG = 000000000000000000000042\n", 42, {{T, Gap(42)}}},
    {"MinusSign", "IFG = -5\n", kUntouched, {{E, Illegal(1)}}},
    {"PlusSign", "IFG = +5\n", kUntouched, {{E, Illegal(1)}}},
    {"BeyondThirtyTwoBits", "IFG = 4294967296\nIFG = 99999999999999999999999\n", kUntouched,
     {{E, Illegal(1)}, {E, Illegal(2)}}},
    {"NulEndsTheNumber", "IFG = 12\0 34\nIFG\0= 5\n"s, 12,
     {{T, Gap(12)}, {E, Illegal(2)}}},
    {"ThreeHundredCharactersAreTwoLines", std::string(300, 'x') + "\nIFG = 9\nbad\n", 9,
     {{E, Illegal(1)}, {E, Illegal(2)}, {T, Gap(9)}, {E, Illegal(4)}}},
    {"EachPieceIsJudgedOnItsOwn", "IFG = 8" + std::string(293, ' ') + "\n", 8,
     {{T, Gap(8)}, {E, Illegal(2)}}},
    {"Exactly255CharactersLeaveTheLineEndAlone", "IFG = 6" + k255.substr(7) + "\nbad\n", 6,
     {{T, Gap(6)}, {E, Illegal(3)}}},
    {"254CharactersAreOneLine", k254 + "\nbad\n", kUntouched, {{E, Illegal(1)}, {E, Illegal(2)}}},
    {"TheCrIsDroppedBeforeTheLineIsCut", k254 + "\r\nbad\n", kUntouched,
     {{E, Illegal(1)}, {E, Illegal(2)}}},
    {"A255CharacterLineWithCrLf", k255 + "\r\nbad\r\n", kUntouched,
     {{E, Illegal(1)}, {E, Illegal(3)}}},
    {"ALoneCrIsKeptSoTheLineIsNotEmpty", "\r\r\n", kUntouched, {{E, Illegal(1)}}},
};

class Lines : public InitFile, public ::testing::WithParamInterface<LineCase> {};

void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

TEST_P(Lines, GapAndMessages) {
    Write("VIDID.INT", GetParam().content);
    EXPECT_EQ(Read(5), GetParam().gap);
    EXPECT_EQ(Messages(), GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(InitFile, Lines, ::testing::ValuesIn(kLineCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(InitFile, TheLineCounterWrapsAfter65535) {
    // Line 65536 is the last the 64 KiB hold whole: one byte, the file's last.
    Write("VIDID.INT", std::string(65535, '\n') + "b");
    EXPECT_EQ(Read(5), kUntouched);
    EXPECT_EQ(Messages(), (Logged{{E, Illegal(0)}}));
}

TEST_F(InitFile, LongLinesOfBinaryBytesStayInsideTheBuffer) {
    // 5000 bytes without LF or CR: 19 pieces of 255 and one of 155 with the LF.
    std::string content;
    for (int i = 0; content.size() < 5000; ++i) {
        const char c = static_cast<char>(i & 0xFF);
        if (c != '\n' && c != '\r') content += c;
    }
    content += "\nIFG = 11\n";
    content += std::string(10000, 'z');  // a last line without its LF
    Write("VIDID.INT", content);
    EXPECT_EQ(Read(5), 11U);

    Logged expected;
    for (unsigned line = 1; line <= 20; ++line) expected.emplace_back(E, Illegal(line));
    expected.emplace_back(T, Gap(11));
    for (unsigned line = 22; line <= 61; ++line) expected.emplace_back(E, Illegal(line));
    EXPECT_EQ(Messages(), expected);
}

}  // namespace
