// SPDX-License-Identifier: MIT
// The file descriptors of this process: how many are open, and how many it
// may have. Linux only, as the gateway that needs them (descriptors_posix.cpp).
#pragma once

#include <cstdint>

namespace vidid::cli {

struct Descriptors {
    std::uint64_t open = 0;
    std::uint64_t limit = 0;  // the soft limit (ulimit -n)
};

Descriptors CountDescriptors();

}  // namespace vidid::cli
