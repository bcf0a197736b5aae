// SPDX-License-Identifier: MIT
// The controller's number formats in its data words, bit for bit: the
// floating point KG over two words, BCD digits, and the timer KT with its
// time base. No tags, no text: plant/types.h builds the tag types on these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vidid::cli::plant {

// A value, or why there is none (a refusal, or words that hold no number).
template <typename T>
struct Checked {
    std::optional<T> value;
    std::string why;

    static Checked Of(T v) { return {std::move(v), {}}; }
    static Checked Not(std::string reason) { return {std::nullopt, std::move(reason)}; }
};

// KG: bits 31..24 the exponent (8-bit two's complement), bits 23..0 the
// mantissa (24-bit two's complement fraction, bit 22 worth 1/2); the first
// data word holds the exponent. Any normalisation reads.
double KgValue(std::uint32_t bits);
// The nearest KG with the mantissa in [0.5, 1) or [-1, -0.5); 0 is
// 0x80000000. Refused: NaN, infinities, magnitudes above (1 - 2^-23) x 2^127
// or below 2^-129 (other than 0).
Checked<std::uint32_t> KgBits(double value);
constexpr double kKgLargest = 0x1.fffffcp126;  // (1 - 2^-23) x 2^127
constexpr double kKgSmallest = 0x1p-129;

// The first `digits` nibbles of a word from bit 0 up as a decimal number;
// none for a nibble above 9, with which one it is.
Checked<std::uint32_t> BcdValue(std::uint16_t word, unsigned digits);
// value < 10^digits; the nibbles above them are 0.
std::uint16_t BcdWord(std::uint32_t value, unsigned digits);

// KT: bits 0..11 three BCD digits, bits 12..13 the time base (0.01 s, 0.1 s,
// 1 s, 10 s), bits 14..15 ignored. Its value in seconds.
Checked<double> KtSeconds(std::uint16_t word);
// The finest base whose 999 steps hold the value once rounded to the
// nearest step; refused below 0 and above 999 x 10 s.
Checked<std::uint16_t> KtWord(double seconds);
constexpr double kKtLongest = 9990.0;

}  // namespace vidid::cli::plant
