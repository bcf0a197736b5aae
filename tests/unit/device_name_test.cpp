// SPDX-License-Identifier: MIT
// The mapping from port names to devices, src/platform/posix_device_name.cpp:
// what the POSIX driver opens for each name, and what vidid looks at for it,
// since both compile this one file.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix_device_name.h"

namespace {

using vidid::platform::DevicePath;
using vidid::platform::kDevicePathBytes;

struct Row {
    const char *name;
    const char *path;
};

constexpr Row kNames[] = {
    // COMn is the n-th serial port, from COM1 to COM999999.
    {"COM1", "/dev/ttyS0"},
    {"COM2", "/dev/ttyS1"},
    {"COM10", "/dev/ttyS9"},
    {"COM256", "/dev/ttyS255"},
    {"COM100000", "/dev/ttyS99999"},
    {"COM999999", "/dev/ttyS999998"},
    // Past six digits, with a leading zero, without digits or in other
    // letters, it is an ordinary name.
    {"COM1000000", "/dev/COM1000000"},
    {"COM4294967297", "/dev/COM4294967297"},
    {"COM0", "/dev/COM0"},
    {"COM01", "/dev/COM01"},
    {"COM", "/dev/COM"},
    {"COM1a", "/dev/COM1a"},
    {"COM-1", "/dev/COM-1"},
    {"com1", "/dev/com1"},
    // NUL is the null device; nothing else like it is.
    {"NUL", "/dev/null"},
    {"nul", "/dev/nul"},
    {"NUL0", "/dev/NUL0"},
    // Any other name lives in /dev.
    {"ttyUSB0", "/dev/ttyUSB0"},
    {"ttyS0", "/dev/ttyS0"},
    {"ttyACM12", "/dev/ttyACM12"},
    {"null", "/dev/null"},
    {"", "/dev/"},
    // A name with a slash is a path as given, relative or not.
    {"./line", "./line"},
    {"line/", "line/"},
    {"/dev/ttyS0", "/dev/ttyS0"},
    {"/dev/COM1", "/dev/COM1"},
    {"COM1/x", "COM1/x"},
    {"../NUL", "../NUL"},
};

TEST(DeviceName, EachNameOpensItsDevice) {
    for (const Row &row : kNames) {
        char path[kDevicePathBytes] = {};
        EXPECT_TRUE(DevicePath(row.name, path, sizeof path)) << row.name;
        EXPECT_STREQ(path, row.path) << "for '" << row.name << "'";
    }
}

TEST(DeviceName, APathThatDoesNotFitIsRefused) {
    char path[16];
    ASSERT_TRUE(DevicePath("NUL", path, 10));  // "/dev/null" and its terminating zero
    EXPECT_STREQ(path, "/dev/null");
    EXPECT_FALSE(DevicePath("NUL", path, 9));
    EXPECT_FALSE(DevicePath("COM999999", path, 15));  // "/dev/ttyS999998" has 15 characters
    EXPECT_TRUE(DevicePath("COM999999", path, 16));
    EXPECT_FALSE(DevicePath("ttyUSB0", path, 0));
    EXPECT_FALSE(DevicePath(nullptr, path, sizeof path));
    EXPECT_FALSE(DevicePath("COM1", nullptr, sizeof path));

    char large[kDevicePathBytes];
    const std::string longest(kDevicePathBytes - 1, 'a');
    EXPECT_TRUE(DevicePath(("./" + longest.substr(2)).c_str(), large, sizeof large));
    EXPECT_FALSE(DevicePath(("./" + longest.substr(1)).c_str(), large, sizeof large));
    // "/dev/" and a name of 4090 characters: 4095, and the terminating zero.
    EXPECT_TRUE(DevicePath(longest.substr(5).c_str(), large, sizeof large));
    EXPECT_FALSE(DevicePath(longest.substr(5).c_str(), large, sizeof large - 1));
}

}  // namespace
