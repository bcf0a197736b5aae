// SPDX-License-Identifier: MIT
#include "plant/number_form.h"

#include <array>

namespace vidid::cli::plant {
namespace {

constexpr std::array<NumberFormRow, 5> kForms = {{
    {NumberForm::kFloat32, "float32", 2},
    {NumberForm::kInt16, "int16", 1},
    {NumberForm::kUInt16, "uint16", 1},
    {NumberForm::kInt32, "int32", 2},
    {NumberForm::kUInt32, "uint32", 2},
}};

}  // namespace

std::span<const NumberFormRow> NumberFormRows() { return kForms; }

const NumberFormRow &RowOf(NumberForm form) { return kForms[static_cast<std::size_t>(form)]; }

std::optional<NumberForm> NumberFormOf(const Format &format) {
    // A scaled value is a fraction of the engineering range, whatever its raw type.
    if (format.scaling) return NumberForm::kFloat32;
    switch (format.type) {
        case Type::kKG:
        case Type::kKT: return NumberForm::kFloat32;
        case Type::kKF: return NumberForm::kInt16;
        case Type::kInt32: return NumberForm::kInt32;
        case Type::kUInt32: return NumberForm::kUInt32;
        case Type::kKS: return std::nullopt;
        case Type::kKH:
        case Type::kKY:
        case Type::kKM:
        case Type::kKC:
        case Type::kBcd:
        case Type::kBool: break;
    }
    return NumberForm::kUInt16;
}

}  // namespace vidid::cli::plant
