// SPDX-License-Identifier: MIT
#include <array>

#include "os/port_names.h"

namespace vidid::cli {

const char *StopBitsName(std::uint16_t code) {
    constexpr std::array<const char *, 3> kNames = {"1", "1.5", "2"};
    return code < kNames.size() ? kNames[code] : "?";
}

const char *ParityName(std::uint16_t code) {
    constexpr std::array<const char *, 5> kNames = {"none", "odd", "even", "mark", "space"};
    return code < kNames.size() ? kNames[code] : "?";
}

}  // namespace vidid::cli
