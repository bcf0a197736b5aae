// SPDX-License-Identifier: MIT
// Opening and configuring a channel's serial port, and the small line-control
// routines used on an open port. None of them touches the channel context.
#pragma once

#include <cstdint>

#include "channel/channel.h"
#include "platform/platform.h"

namespace vidid {

// Opens name exclusively and configures it from settings and lineControl.
// 0 success (handle stored); 1 cannot open or time-outs refused; 4 cannot
// read the configuration; 5 configuration refused. "NUL" skips all setup.
int OpenPort(const char *name, const LineSettings &settings, std::uint16_t lineControl,
             platform::Handle &handle);

// OpenPort on the port description, with its messages; the handle or 0.
platform::Handle OpenCom(const PortDescription &port);

// 0 closed; 7 the platform's close failed.
int ClosePort(platform::Handle handle);

// Sets the total read time-out to timeout × 10 ms; returns the previous one in
// units of 10 ms, or 0 when the time-outs cannot be read or written.
std::int32_t SetReadTimeout(platform::Handle handle, std::uint32_t timeout);

// Drops waiting input in 512-byte reads at a 50 ms time-out, starting no read
// after 150 ms (so it ends within 200 ms); 1 when its last read failed, else 0.
int PurgeInput(platform::Handle handle);

// Holds the line in the break state for milliseconds; always 0.
int SendBreak(std::uint32_t milliseconds, platform::Handle handle);

// The calling thread's priority for the length of an exchange: the value to
// give back, the raise to time-critical (1 when it took effect, else the
// platform's refusal), and the restore (1 when it took effect).
std::int32_t SaveThreadPriority();
std::int32_t RaiseThreadPriority();
std::int32_t RestoreThreadPriority(std::int32_t saved);

// DTR and RTS modes chosen by lineControl.
std::uint8_t DtrMode(std::uint16_t lineControl);
std::uint8_t RtsMode(std::uint16_t lineControl);

}  // namespace vidid
