// SPDX-License-Identifier: MIT
// How a tag's value leaves the gateway as a plain machine number, for a
// protocol that carries numbers rather than the controller's words (a Modbus
// input register): the engineering value of a KG, a KT or a scaled tag as a
// float32, the others as the integer they hold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "plant/types.h"

namespace vidid::cli::plant {

enum class NumberForm : std::uint8_t { kFloat32, kInt16, kUInt16, kInt32, kUInt32 };

struct NumberFormRow {
    NumberForm form;
    std::string_view name;  // "float32"
    std::uint32_t words;    // 16-bit words it takes: 1 or 2
};
std::span<const NumberFormRow> NumberFormRows();
const NumberFormRow &RowOf(NumberForm form);

// The form of a tag of this format; none for KS, which is text.
std::optional<NumberForm> NumberFormOf(const Format &format);

}  // namespace vidid::cli::plant
