// SPDX-License-Identifier: MIT
#include "plant/formats.h"

#include <cmath>
#include <cstdio>

namespace vidid::cli::plant {
namespace {

constexpr std::int64_t kMantissaOne = 1LL << 23;   // -1.0 in the 24-bit fraction
constexpr std::int64_t kMantissaHalf = 1LL << 22;  // 0.5
constexpr int kLowestExponent = -128;

std::string Hex(std::uint32_t value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", width, static_cast<unsigned>(value));
    return text;
}

}  // namespace

double KgValue(std::uint32_t bits) {
    const auto exponent = static_cast<std::int8_t>(bits >> 24);
    // Bits 23..0 sign-extended: shifted to the top, then back.
    const std::int32_t mantissa = static_cast<std::int32_t>(bits << 8) >> 8;
    return std::ldexp(static_cast<double>(mantissa), exponent - 23);
}

Checked<std::uint32_t> KgBits(double value) {
    using Result = Checked<std::uint32_t>;
    if (std::isnan(value)) return Result::Not("not a number, which KG cannot hold");
    if (std::isinf(value)) return Result::Not("infinite, which KG cannot hold");
    if (value == 0) return Result::Of(0x80000000U);
    const double magnitude = std::fabs(value);
    if (magnitude > kKgLargest) {
        return Result::Not("its magnitude is above 1.7014116e38, (1 - 2^-23) x 2^127, the largest KG");
    }
    if (magnitude < kKgSmallest) {
        return Result::Not("its magnitude is below 1.4693679e-39, 2^-129, the smallest KG other than 0");
    }
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);  // [0.5, 1) or (-1, -0.5]
    std::int64_t mantissa = std::llround(std::ldexp(fraction, 23));
    if (mantissa == kMantissaOne) {
        mantissa = kMantissaHalf;
        ++exponent;
    }
    // A negative mantissa goes in [-1, -0.5); at the lowest exponent -0.5 is
    // the only form 2^-129 has.
    if (mantissa == -kMantissaHalf && exponent > kLowestExponent) {
        mantissa = -kMantissaOne;
        --exponent;
    }
    const auto exponentBits = static_cast<std::uint32_t>(static_cast<std::uint8_t>(exponent));
    return Result::Of((exponentBits << 24) | (static_cast<std::uint32_t>(mantissa) & 0xFFFFFFU));
}

Checked<std::uint32_t> BcdValue(std::uint16_t word, unsigned digits) {
    std::uint32_t value = 0;
    std::uint32_t weight = 1;
    for (unsigned i = 0; i < digits; ++i) {
        const unsigned nibble = (word >> (4 * i)) & 0xFU;
        if (nibble > 9) {
            return Checked<std::uint32_t>::Not(
                "BCD digit " + Hex(nibble, 1).substr(2) + " (bits " + std::to_string(4 * i) +
                " to " + std::to_string(4 * i + 3) + " of " + Hex(word, 4) + ") is above 9");
        }
        value += nibble * weight;
        weight *= 10;
    }
    return Checked<std::uint32_t>::Of(value);
}

std::uint16_t BcdWord(std::uint32_t value, unsigned digits) {
    std::uint32_t word = 0;
    for (unsigned i = 0; i < digits; ++i, value /= 10) word |= (value % 10) << (4 * i);
    return static_cast<std::uint16_t>(word);
}

Checked<double> KtSeconds(std::uint16_t word) {
    const Checked<std::uint32_t> steps = BcdValue(static_cast<std::uint16_t>(word & 0x0FFFU), 3);
    if (!steps.value) return Checked<double>::Not(steps.why);
    const auto count = static_cast<double>(*steps.value);
    switch ((word >> 12) & 3U) {
        case 0: return Checked<double>::Of(count / 100.0);
        case 1: return Checked<double>::Of(count / 10.0);
        case 2: return Checked<double>::Of(count);
        default: return Checked<double>::Of(count * 10.0);
    }
}

Checked<std::uint16_t> KtWord(double seconds) {
    using Result = Checked<std::uint16_t>;
    if (std::isnan(seconds)) return Result::Not("not a number, which a timer cannot hold");
    if (seconds < 0) return Result::Not("below 0 s, which a timer cannot hold");
    // Steps of the bases 0.01 s, 0.1 s, 1 s and 10 s, finest first.
    const double steps[] = {seconds * 100.0, seconds * 10.0, seconds, seconds / 10.0};
    for (std::uint16_t base = 0; base < 4; ++base) {
        if (!(steps[base] < 999.5)) continue;
        const auto count = static_cast<std::uint32_t>(std::llround(steps[base]));
        return Result::Of(static_cast<std::uint16_t>((base << 12) | BcdWord(count, 3)));
    }
    return Result::Not("above 9990 s (999 x 10 s), the longest a timer holds");
}

}  // namespace vidid::cli::plant
