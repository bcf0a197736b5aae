// SPDX-License-Identifier: MIT
// The controller dialogues on the programming port: the DB address query,
// the memory read and the write of one word. Each runs to its end or stops
// at the first failure after logging its one message (two for some wrong
// replies); none retries. attempt is only printed, as "(r=%d)" of its low
// 16 bits. Results: 0 done; 2 a send or exact-count receive failed; 1 the
// doubled-DLE data field could not be read or a reply held other bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/channel.h"

namespace vidid {

// Asks where DB dbNumber starts (function 0x1A). startAddress is written once
// the data frame has passed its test, so a later failure leaves it written.
// Only 0 to 255 can succeed: the reply's DB byte is compared with the whole
// number.
int ReadDBAddr(std::uint32_t dbNumber, std::uint16_t &startAddress, ChannelContext &context,
               std::uint32_t attempt);

// Reads wordCount words from fromAddress on (function 0x04). On 0 the words
// are MemoryWords(context) until the next dialogue; on a failure there is
// nothing to take. wordCount must be at most 257.
int ReadFromToAddr(std::uint16_t fromAddress, std::uint16_t wordCount, ChannelContext &context,
                   std::uint32_t attempt);

// Writes value into the word at address (function 0x03), with the messages
// of DoWrite.
int WriteDialogue(std::uint16_t address, std::uint16_t value, ChannelContext &context,
                  std::uint32_t attempt);

// The memory reply's words lie in rxBuffer behind its five zero bytes.
constexpr std::size_t kFirstWordOffset = 5;

// Word index of bytes that hold words high byte first, as the line carries them.
constexpr std::uint16_t WordAt(const std::uint8_t *bytes, std::size_t index) {
    return static_cast<std::uint16_t>(bytes[2 * index] << 8 | bytes[2 * index + 1]);
}

// The words of the last memory reply, high byte first.
inline const std::uint8_t *MemoryWords(const ChannelContext &context) {
    return context.rxBuffer + kFirstWordOffset;
}

}  // namespace vidid
