// SPDX-License-Identifier: MIT
#include "plc/parse.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace vidid {
namespace {

// 11 characters and the terminator; the host's texts never need more.
constexpr std::size_t kCopySize = 12;
constexpr std::size_t kMaxLength = kCopySize - 1;
// Short texts are padded so that every position that is tested, and the one
// after the bit field that a read may reach, holds a character.
constexpr std::size_t kPaddedLength = 9;

// Allowed characters by position: three digits of DB number, three of word
// number, then the bit number or blanks.
constexpr std::array<std::string_view, 8> kAllowed = {
    "012", "0123456789", "0123456789",   // DB number
    "012", "0123456789", "0123456789",   // word number
    "01 ", "0123456789 ",                // bit number or blanks
};

struct NumberField {
    std::size_t position;
    std::size_t width;
    std::uint32_t ParseRecord::*output;
    const char *message;
};

// Read in this order; a refusal leaves the later fields untouched.
constexpr std::array<NumberField, 2> kNumbers = {{
    {0, 3, &ParseRecord::dbNumber, "VIDID> Parse() Illegal DB number"},
    {3, 3, &ParseRecord::wordNumber, "VIDID> Parse() Illegal nibble address"},
}};
constexpr std::uint32_t kMaxNumber = 255;

constexpr std::size_t kBitPosition = 6;
constexpr std::size_t kBitWidth = 2;
constexpr std::uint32_t kMaxBit = 15;
constexpr std::int32_t kWholeWord = -1;

constexpr std::array<std::int32_t, 5> kWordGateTypes = {0, 1, 2, 4, 5};
constexpr std::int32_t kBitGateType = 6;
constexpr std::int32_t kMaxBlockSize = 255;

// White space as the C locale knows it, whatever locale the host has set.
constexpr bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An unsigned decimal read with a field width, as "%0<width>u" reads it:
// skipped leading white space does not count toward the width. Returns the
// number of values read, 0 or 1. The character sets leave no sign where a
// read starts, and the width keeps the value far from overflow.
int ScanUnsigned(const char *text, std::size_t width, std::uint32_t &value) {
    while (IsSpace(*text)) ++text;
    std::uint32_t number = 0;
    std::size_t digits = 0;
    for (; digits < width && IsDigit(text[digits]); ++digits) {
        number = number * 10 + static_cast<std::uint32_t>(text[digits] - '0');
    }
    if (digits == 0) return 0;
    value = number;
    return 1;
}

std::int32_t RefuseCharacter(std::size_t position, const char *copy) {
    Log(kLogTrace, "VIDID> Parse() Illegal character %d in '%s'", static_cast<int>(position),
        copy);
    return NUV_REFUSED;
}

}  // namespace

std::int32_t Parse(ParseRecord &record) {
    std::array<char, kCopySize> copy{};
    const char *text = record.addressText;
    std::size_t length = 0;
    while (length < kMaxLength && text[length] != '\0') {
        copy[length] = text[length];
        ++length;
    }
    // One byte more tells whether the text goes on; nothing past it is read.
    if (length == kMaxLength && text[kMaxLength] != '\0') {
        return RefuseCharacter(kMaxLength, copy.data());
    }
    while (length < kPaddedLength) copy[length++] = ' ';

    for (std::size_t position = 0; position < kAllowed.size(); ++position) {
        if (kAllowed[position].find(copy[position]) == std::string_view::npos) {
            return RefuseCharacter(position, copy.data());
        }
    }

    // For the host alone; the driver never reads them back.
    record.word48 = 48;
    record.word16 = 16;

    for (const NumberField &field : kNumbers) {
        std::uint32_t number = 0;
        if (ScanUnsigned(copy.data() + field.position, field.width, number) != 1 ||
            number > kMaxNumber) {
            Log(kLogTrace, "%s", field.message);
            return NUV_REFUSED;
        }
        record.*field.output = number;
    }

    if (copy[kBitPosition] == ' ' && copy[kBitPosition + 1] == ' ') {
        record.bitNumber = kWholeWord;
        return NUV_DONE;
    }
    std::uint32_t bit = 0;
    if (ScanUnsigned(copy.data() + kBitPosition, kBitWidth, bit) != 1 || bit > kMaxBit) {
        Log(kLogTrace, "VIDID> Parse() Illegal bitnumber");
        return NUV_REFUSED;
    }
    record.bitNumber = static_cast<std::int32_t>(bit);
    return NUV_DONE;
}

std::int32_t SingleParse(CallBlock &callBlock) {
    ParseRecord &record = ParamsOf<ParseRecord>(callBlock);
    const std::int32_t parsed = Parse(record);
    if (parsed != NUV_DONE) return parsed;
    if (record.bitNumber == kWholeWord) {
        if (std::find(kWordGateTypes.begin(), kWordGateTypes.end(), record.gateType) ==
            kWordGateTypes.end()) {
            Log(kLogTrace, "VIDID> SingleParse() Gate type should be analog 16-bit");
            return NUV_REFUSED;
        }
    } else if (record.gateType != kBitGateType) {
        Log(kLogTrace, "VIDID> SingleParse() Gate type should be DIGITAL");
        return NUV_REFUSED;
    }
    return NUV_DONE;
}

std::int32_t BlockParse(CallBlock &callBlock) {
    ParseRecord &record = ParamsOf<ParseRecord>(callBlock);
    const std::int32_t parsed = Parse(record);
    if (parsed != NUV_DONE) return parsed;
    if (record.bitNumber != kWholeWord) {
        Log(kLogTrace, "VIDID> BlockParse() digital gates not allowed as block");
        return NUV_REFUSED;
    }
    if (record.blockSize < 0 || record.blockSize > kMaxBlockSize) {
        Log(kLogTrace, "VIDID> BlockParse() block size out of range (0-255)");
        return NUV_REFUSED;
    }
    return NUV_DONE;
}

}  // namespace vidid
