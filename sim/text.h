// SPDX-License-Identifier: MIT
// Small text helpers shared by the setup file, the fault rules and the
// vidid-sim options: numbers are decimal or 0x hex, never signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vidid::sim {

std::string_view Trim(std::string_view text);
std::string Lower(std::string_view text);
// False for anything but a number from 0 to max.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t &value);
// "1015" or "10 15": pairs of hex digits, at least one.
bool ParseHexBytes(std::string_view text, std::vector<std::uint8_t> &bytes);
std::string HexBytes(const std::uint8_t *bytes, std::size_t count);  // "10 06 02"
inline std::string HexBytes(const std::vector<std::uint8_t> &bytes) {
    return HexBytes(bytes.data(), bytes.size());
}

}  // namespace vidid::sim
