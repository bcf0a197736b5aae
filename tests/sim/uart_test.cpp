// SPDX-License-Identifier: MIT
// The two ends of the paced line set otherwise: what a pty keeps of a
// driver's settings, and what a receiver at another speed makes of the
// controller's characters. (The pty server on these, in real time: pty_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "sim/text.h"
#include "sim/uart.h"

namespace {

using vidid::sim::HexBytes;
using vidid::sim::Kept;
using vidid::sim::KeptLine;
using vidid::sim::KeptName;
using vidid::sim::LineFormat;
using vidid::sim::ParseLineFormat;
using vidid::sim::ReadAtOtherSpeed;
using vidid::sim_test::H;

LineFormat Format(const char *text) {
    LineFormat format;
    std::string error;
    EXPECT_TRUE(ParseLineFormat(text, format, error)) << error;
    return format;
}

TEST(KeptLine, HoldsTheSpeedStopBitsAndKindOfParityButNeitherDataBitsNorParityNone) {
    const KeptLine line = Kept(9600, Format("8E2"));
    struct Case {
        std::uint32_t baud;
        const char *format;
        bool alike;  // a pty shows the two lines the same
        const char *name;
    };
    const Case cases[] = {
        {9600, "8E2", true, "9600 baud, 2 stop bits, even or no parity"},
        {9600, "8N2", true, "9600 baud, 2 stop bits, even or no parity"},
        {9600, "7E2", true, "9600 baud, 2 stop bits, even or no parity"},
        {19200, "8E2", false, "19200 baud, 2 stop bits, even or no parity"},
        {9600, "8E1", false, "9600 baud, 1 stop bit, even or no parity"},
        {9600, "8O2", false, "9600 baud, 2 stop bits, odd parity"},
        {9600, "8M2", false, "9600 baud, 2 stop bits, mark parity"},
        {9600, "8S2", false, "9600 baud, 2 stop bits, space parity"},
        {0, "8E2", false, "a speed outside the standard rates, 2 stop bits, even or no parity"},
    };
    for (const Case &c : cases) {
        const KeptLine other = Kept(c.baud, Format(c.format));
        EXPECT_EQ(other == line, c.alike) << c.baud << " " << c.format;
        EXPECT_EQ(KeptName(other), c.name);
    }
}

TEST(ReadAtOtherSpeed, AtTheSameSpeedGivesBackEveryByteAsSent) {
    const std::string bytes = "00 FF 10 06 02 55 AA 7F 80 01";
    for (const char *text : {"8E2", "8N1", "8O1", "8M2", "8S1"}) {
        EXPECT_EQ(HexBytes(ReadAtOtherSpeed(H(bytes), Format(text), 9600, 9600)), bytes) << text;
    }
    // Fewer data bits carry fewer of each byte's bits.
    EXPECT_EQ(HexBytes(ReadAtOtherSpeed(H("7F 55 2A"), Format("7O1"), 1200, 1200)), "7F 55 2A");
    EXPECT_EQ(HexBytes(ReadAtOtherSpeed(H("1F 15 0A"), Format("5N2"), 300, 300)), "1F 15 0A");
}

// Each case worked out bit by bit: the reader's bits are sampled in their
// middle, at the reader's speed, from the first low level on.
TEST(ReadAtOtherSpeed, AtAnotherSpeedGivesOtherCharactersOfAnotherCount) {
    struct Case {
        const char *why;
        const char *sent;
        const char *format;
        std::uint32_t sentBaud;
        std::uint32_t readBaud;
        const char *read;
    };
    const Case cases[] = {
        {"twice as fast, the start bit is read as data bit 0", "FF", "8N1", 9600, 19200, "FE"},
        {"twice as fast, the parity bit of FF starts a second character", "FF", "8E2", 9600,
         19200, "FE FE"},
        {"half as fast, two characters run into one", "00 00", "8N1", 19200, 9600, "08"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HexBytes(ReadAtOtherSpeed(H(c.sent), Format(c.format), c.sentBaud, c.readBaud)),
                  c.read)
            << c.why;
    }
    // A receiver far faster makes a character of a few bits, up to 16 a byte.
    EXPECT_EQ(ReadAtOtherSpeed(H("00 00"), Format("8E2"), 50, 4000000).size(), 32U);
    // A reply of the dialogues comes as many bytes again, none of them as sent.
    const vidid::sim_test::Bytes reply = ReadAtOtherSpeed(H("10 06"), Format("8E2"), 9600, 19200);
    EXPECT_GT(reply.size(), 2U) << HexBytes(reply);
    EXPECT_EQ(HexBytes(reply).find("10 06"), std::string::npos) << HexBytes(reply);
}

}  // namespace
