// SPDX-License-Identifier: MIT
// The gate address parser: decodes the host's address text into DB, word and
// bit numbers and checks them against the gate. Nothing goes on the line and
// no channel context is used.
#pragma once

#include <cstdint>

#include "channel/channel.h"

namespace vidid {

// Decodes record.addressText into dbNumber, wordNumber and bitNumber (-1 for
// a whole word) and sets the constant outputs 48 and 16. 0 accepted; 1
// refused with one message, leaving the outputs not yet reached untouched.
// Reads at most 12 bytes of the text; texts over 11 characters are refused.
std::int32_t Parse(ParseRecord &record);

// SingleAddressParser: Parse, then a word gate must have gate type 0, 1, 2,
// 4 or 5 and a bit gate type 6. 0 accepted, 1 refused.
std::int32_t SingleParse(CallBlock &callBlock);

// BlockAddressParser: Parse, then no bit number and a block size of 0 to 255.
// 0 accepted, 1 refused.
std::int32_t BlockParse(CallBlock &callBlock);

}  // namespace vidid
