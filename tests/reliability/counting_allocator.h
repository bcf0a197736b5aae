// SPDX-License-Identifier: MIT
// Counts the heap allocations the calling thread makes while counting is on:
// the allocator's hooks in sanitizer builds, else replacements of the malloc
// family and of the global operator new.
#pragma once

#include <cstddef>

namespace vidid::reliability {

void StartCounting();
// The allocations since StartCounting on this thread.
std::size_t StopCounting();

}  // namespace vidid::reliability
