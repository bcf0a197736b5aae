// SPDX-License-Identifier: MIT
#include "sim/uart.h"

#include <bit>

namespace vidid::sim {

namespace {

// The bit that makes the character's count of ones what the parity asks for.
bool ParityBit(std::uint8_t data, const LineFormat &format) {
    const unsigned mask = (1U << format.dataBits) - 1U;
    const bool onesOdd = (std::popcount(data & mask) & 1) != 0;
    switch (format.parity) {
    case 'E': return onesOdd;
    case 'O': return !onesOdd;
    case 'M': return true;
    default: return false;
    }
}

// The line's level a bit at a time (true high): each character's start bit,
// its data bits least significant first, its parity bit, its stop bits.
std::vector<bool> Levels(std::span<const std::uint8_t> bytes, const LineFormat &format) {
    std::vector<bool> levels;
    levels.reserve(bytes.size() * format.Bits());
    for (const std::uint8_t byte : bytes) {
        levels.push_back(false);
        for (unsigned bit = 0; bit < format.dataBits; ++bit) {
            levels.push_back(((byte >> bit) & 1U) != 0);
        }
        if (format.parity != 'N') levels.push_back(ParityBit(byte, format));
        levels.insert(levels.end(), format.stopBits, true);
    }
    return levels;
}

}  // namespace

KeptLine Kept(std::uint32_t baud, const LineFormat &format) {
    const char parity = format.parity;
    return {baud, format.stopBits, parity == 'O' || parity == 'M', parity == 'M' || parity == 'S'};
}

std::string KeptName(const KeptLine &line) {
    std::string text = line.baud == 0 ? std::string("a speed outside the standard rates")
                                      : std::to_string(line.baud) + " baud";
    text += ", " + std::to_string(line.stopBits);
    text += line.stopBits == 1 ? " stop bit" : " stop bits";
    if (line.sticky) return text + (line.odd ? ", mark parity" : ", space parity");
    return text + (line.odd ? ", odd parity" : ", even or no parity");
}

std::vector<std::uint8_t> ReadAtOtherSpeed(std::span<const std::uint8_t> bytes,
                                           const LineFormat &format, std::uint32_t sentBaud,
                                           std::uint32_t readBaud) {
    if (sentBaud == 0 || readBaud == 0) return {bytes.begin(), bytes.end()};
    const std::vector<bool> levels = Levels(bytes, format);
    // Time in units of 1 / (2 * sentBaud * readBaud) s, so that both ends' bits
    // and the middle of a read bit fall on whole units.
    const std::uint64_t sentBit = 2ULL * readBaud;
    const std::uint64_t readBit = 2ULL * sentBaud;
    const std::uint64_t end = levels.size() * sentBit;
    const auto high = [&](std::uint64_t t) { return t >= end || levels[t / sentBit]; };
    const std::uint64_t framed = 1U + format.dataBits + (format.parity == 'N' ? 0U : 1U);

    // A receiver many times as fast makes a character of every few sent bits,
    // and the piece then goes at the sender's pace: keep it to what one up to
    // 16 times as fast makes, so that a reply never holds the line for long.
    const std::size_t most = bytes.size() * 16;
    std::vector<std::uint8_t> read;
    std::uint64_t t = 0;
    while (read.size() < most) {
        while (t < end && high(t)) t = (t / sentBit + 1) * sentBit;  // on to the next low bit
        if (t >= end) break;
        std::uint8_t byte = 0;
        for (unsigned bit = 0; bit < format.dataBits; ++bit) {
            if (high(t + (1 + bit) * readBit + readBit / 2)) {
                byte |= static_cast<std::uint8_t>(1U << bit);
            }
        }
        read.push_back(byte);
        t += framed * readBit + readBit / 2 + 1;  // just past the middle of the first stop bit
    }
    return read;
}

}  // namespace vidid::sim
