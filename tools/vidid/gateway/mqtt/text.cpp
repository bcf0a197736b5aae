// SPDX-License-Identifier: MIT
#include "gateway/mqtt/text.h"

#include <cstdio>

namespace vidid::cli::gateway::mqtt {
namespace {

// The length of the UTF-8 sequence that starts with this byte, 0 for a byte
// that starts none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool ValidSequence(std::string_view text, std::size_t at, std::size_t length) {
    if (at + length > text.size()) return false;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return false;
    }
    if (length == 3 && byte(0) == 0xE0 && byte(1) < 0xA0) return false;   // overlong
    if (length == 3 && byte(0) == 0xED && byte(1) >= 0xA0) return false;  // surrogate
    if (length == 4 && byte(0) == 0xF0 && byte(1) < 0x90) return false;   // overlong
    if (length == 4 && byte(0) == 0xF4 && byte(1) >= 0x90) return false;  // past U+10FFFF
    return true;
}

}  // namespace

bool ValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = SequenceLength(static_cast<unsigned char>(text[at]));
        if (length == 0 || !ValidSequence(text, at, length)) return false;
        at += length;
    }
    return true;
}

std::string Printable(std::string_view text, std::size_t most) {
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text.size() > most) shown += "...";
    return shown;
}

}  // namespace vidid::cli::gateway::mqtt
