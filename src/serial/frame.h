// SPDX-License-Identifier: MIT
// Paced frame transfer: every send waits the channel's inter-frame gap first;
// receives take exact byte counts within the port's read time-out.
#pragma once

#include <cstdint>

#include "channel/channel.h"
#include "platform/platform.h"

namespace vidid {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kDc2 = 0x12;
constexpr std::uint8_t kSyn = 0x16;

// Sleeps until at least interFrameGap ms (1000 at most) have passed on the clock.
void WaitFrameGap(const ChannelContext &context);

// One platform write. 0 all written; 2 fewer written; 7 the write failed.
int WritePort(platform::Handle handle, const std::uint8_t *buffer, std::int32_t count,
              std::int32_t &written);
// Reads until count bytes arrived. 0 done; 7 a read failed or brought nothing
// (read holds the bytes that did arrive).
int ReadPort(platform::Handle handle, std::uint8_t *buffer, std::int32_t count,
             std::int32_t &read);

// 0 when all count bytes were written after the gap; 2 otherwise.
int Send(const std::uint8_t *buffer, std::int32_t count, const ChannelContext &context);
// Doubles every DLE of the payload in place (the buffer needs room for count
// plus the DLE bytes) and writes it in one piece; 0 or 2.
int SendDupDLE(std::uint8_t *buffer, std::int32_t count, const ChannelContext &context);
// A receive during which the port reported a line error fails, with a
// level-32 message naming the error, whatever bytes it brought.
// 0 when count bytes arrived; else 2 with count set to the bytes that did.
int Receive(std::uint8_t *buffer, std::int32_t &count, platform::Handle handle);
// Reads count payload bytes of a field whose DLE bytes travel doubled, never
// reading past the field; the buffer needs count + 1 bytes. 0 or 1.
int ReceiveDupDLE(std::uint8_t *buffer, std::int32_t count, platform::Handle handle);

}  // namespace vidid
