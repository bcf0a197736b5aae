// SPDX-License-Identifier: MIT
// The read operations: SingleRead and BlockRead, both through DoRead, which
// owns the attempts, the line break before the third and the raised priority.
#pragma once

#include <cstdint>

#include "channel/channel.h"

namespace vidid {

// operation is 5 (SingleRead) or 6 (BlockRead). 0 read and stored; 1 refused
// before anything went on the line (port closed, bit number outside -1 and
// 0 to 15 for a SingleRead, word count outside 0 to 255 for a BlockRead);
// 2 every attempt failed. The value array changes only on 0.
std::int32_t DoRead(CallBlock &callBlock, std::uint32_t operation);

// Stores the words that lie big-endian at data into the request's values:
// for SingleRead element 1 (the word, or 0 or 1 for the bit), for BlockRead
// elements 0 to wordCount - 1. Always 0.
int UnpackValues(ReadRequest &request, const std::uint8_t *data, std::uint32_t operation);

// Operations 5 and 6.
std::int32_t SingleRead(CallBlock &callBlock);
std::int32_t BlockRead(CallBlock &callBlock);

}  // namespace vidid
