// SPDX-License-Identifier: MIT
// The UARTs at the two ends of the paced line when they are not set alike.
// A pty carries bytes, not characters, so the settings of the driver's end are
// what the pty keeps of them, and the rest is modelled here: the controller's
// receiver takes every character of a driver set otherwise as damaged, and a
// driver's receiver at another speed makes other characters of the replies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/pacer.h"

namespace vidid::sim {

// What a Linux pty keeps of the line a driver set: the speed, the stop bits and
// the parity's odd and sticky (mark or space) flags. It forces 8 data bits and
// clears the parity enable, so a driver's "none" and "even" look alike here.
struct KeptLine {
    std::uint32_t baud = 0;  // 0: a speed outside the standard rates
    std::uint8_t stopBits = 1;
    bool odd = false;     // odd, or mark when sticky
    bool sticky = false;  // mark or space
    bool operator==(const KeptLine &) const = default;
};

// What a pty keeps of a driver set to baud and format ('N' looks like 'E').
KeptLine Kept(std::uint32_t baud, const LineFormat &format);
// "19200 baud, 1 stop bit, even or no parity"
std::string KeptName(const KeptLine &line);

// The characters a receiver at readBaud makes of bytes sent back to back at
// sentBaud, both ends framing characters as format says. The receiver takes a
// low line as a start bit, samples every bit in its middle at its own speed,
// hands over what it read whether parity and stop bit held or not (a pty has
// no way to flag them), and looks for the next start bit from the middle of
// its first stop bit on. At the same speed the bytes come back as sent; there
// are never more than 16 characters for each byte sent.
std::vector<std::uint8_t> ReadAtOtherSpeed(std::span<const std::uint8_t> bytes,
                                           const LineFormat &format, std::uint32_t sentBaud,
                                           std::uint32_t readBaud);

}  // namespace vidid::sim
