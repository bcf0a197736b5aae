// SPDX-License-Identifier: MIT
// The setup text: DB table and memory presets, and what a bad line says.
#include <gtest/gtest.h>

#include <string>

#include "sim/config.h"

namespace {

using vidid::sim::Controller;
using vidid::sim::ControllerSetup;

TEST(SetupText, FillsTheDbTableAndTheMemory) {
    const std::string text =
        "# the plant's blocks\n"
        "5=0x200\n"
        "  DB16 = 4112   # 0x1010\r\n"
        "\n"
        "db0=0\n"
        "0x200: 0x1234 0x0010 65535\n"
        "0xFFFE: 7\n"
        "5=0x300\n";  // a later line wins
    ControllerSetup setup;
    std::string error;
    ASSERT_TRUE(vidid::sim::ParseSetup(text, "plc.txt", setup, error)) << error;
    Controller controller;
    vidid::sim::ApplySetup(setup, controller);
    EXPECT_EQ(controller.DbStart(5), 0x300);
    EXPECT_EQ(controller.DbStart(16), 0x1010);
    EXPECT_EQ(controller.DbStart(0), 0);
    EXPECT_FALSE(controller.DbStart(1).has_value());
    EXPECT_EQ(controller.Word(0x200), 0x1234);
    EXPECT_EQ(controller.Word(0x202), 0x0010);
    EXPECT_EQ(controller.Word(0x204), 0xFFFF);
    EXPECT_EQ(controller.Word(0xFFFE), 7);
}

TEST(SetupText, ABadLineIsNamedWithItsNumberAndChangesNothing) {
    struct Case {
        const char *line;
        const char *error;
    };
    const Case cases[] = {
        {"300=1", "plc.txt:3: DB number '300' is not a number from 0 to 255"},
        {"-5=1", "plc.txt:3: DB number '-5' is not a number from 0 to 255"},
        {"5=0x10000", "plc.txt:3: address '0x10000' is not a number from 0 to 0xFFFF"},
        {"5=", "plc.txt:3: address '' is not a number from 0 to 0xFFFF"},
        {"0x200:", "plc.txt:3: no words after '0x200:'"},
        {"0x200: 12 0x1FFFF", "plc.txt:3: word '0x1FFFF' is not a number from 0 to 0xFFFF"},
        {"0xFFFE: 1 2", "plc.txt:3: the words run past the end of memory at 0xFFFF"},
        {"0xFFFF: 1", "plc.txt:3: the words run past the end of memory at 0xFFFF"},
        {"hello", "plc.txt:3: 'hello' is neither DB=ADDRESS nor ADDRESS: WORDS"},
        {"0x20g: 1", "plc.txt:3: address '0x20g' is not a number from 0 to 0xFFFF"},
    };
    for (const Case &c : cases) {
        ControllerSetup setup;
        setup.dbs.emplace_back(1, 0x100);
        const std::string text = std::string("# header\n7=0x700\n") + c.line + "\n9=0x900\n";
        std::string error;
        EXPECT_FALSE(vidid::sim::ParseSetup(text, "plc.txt", setup, error)) << c.line;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(setup.dbs.size(), 1U) << c.line << ": setup changed by a failed parse";
    }
}

TEST(SetupText, OptionsTakeTheSameAssignments) {
    std::uint8_t db = 0;
    std::uint16_t address = 0;
    std::uint16_t value = 0;
    std::string error;
    ASSERT_TRUE(vidid::sim::ParseDbAssignment("DB5=0x200", db, address, error)) << error;
    EXPECT_EQ(db, 5);
    EXPECT_EQ(address, 0x200);
    ASSERT_TRUE(vidid::sim::ParseWordAssignment("0x206=4660", address, value, error)) << error;
    EXPECT_EQ(address, 0x206);
    EXPECT_EQ(value, 0x1234);
    EXPECT_FALSE(vidid::sim::ParseWordAssignment("0x206", address, value, error));
    EXPECT_EQ(error, "'0x206' is not ADDRESS=VALUE");
    EXPECT_FALSE(vidid::sim::ParseWordAssignment("1=0x10000", address, value, error));
    EXPECT_EQ(error, "word '0x10000' is not a number from 0 to 0xFFFF");
}

TEST(SetupText, AFileThatCannotBeReadSaysWhy) {
    std::string text;
    std::string error;
    EXPECT_FALSE(vidid::sim::ReadTextFile("/nonexistent/plc.txt", text, error));
    EXPECT_EQ(error, "cannot read /nonexistent/plc.txt: No such file or directory");
}

}  // namespace
