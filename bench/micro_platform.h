// SPDX-License-Identifier: MIT
// The line the microbenchmarks' platform reads from.
#pragma once

#include <cstdint>
#include <span>

namespace vidid::bench::micro {

// Reads take bytes from here, in order, as far as they go.
void SetLine(std::span<const std::uint8_t> bytes);
void Rewind();

}  // namespace vidid::bench::micro
