// SPDX-License-Identifier: MIT
// The write operation: SingleWrite through DoWrite, which owns the attempts,
// the line breaks before the fourth and fifth and the raised priority.
#pragma once

#include <cstdint>

#include "channel/channel.h"

namespace vidid {

// Writes element 1 of the request's values into the word, or sets (nonzero)
// or clears (zero) bit bitNumber of the word as the controller holds it now.
// 0 written; 1 refused before anything went on the line (port closed, bit
// number outside -1 and 0 to 15); 2 every attempt failed.
std::int32_t DoWrite(CallBlock &callBlock);

// Operation 7.
std::int32_t SingleWrite(CallBlock &callBlock);

}  // namespace vidid
