// SPDX-License-Identifier: MIT
// The channel: its context block, the host's records it is reached through,
// and the log. The lowest layer of the driver's own code; every other
// folder may include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vidid/nuv.h"

namespace vidid {

// The stretch of the context that OpenCom takes as one reference.
struct PortDescription {
    char portName[12];
    LineSettings lineSettings;
    std::uint16_t lineControl;
};

// The per-channel block the host allocates. Its layout is the driver's own,
// but the host allocates exactly NUV_CONTEXT_SIZE bytes for it.
struct ChannelContext {
    std::uint32_t timeout;     // read time-out of the port, units of 10 ms
    std::uint32_t portHandle;  // 0 while no port is open
    PortDescription port;
    std::uint8_t txBuffer[32];
    std::uint8_t rxBuffer[522];
    std::uint32_t interFrameGap;  // ms before every send, 0 for none
    std::int32_t savedPriority;
    std::uint8_t unused[4];
};

static_assert(offsetof(ChannelContext, timeout) == 0);
static_assert(offsetof(ChannelContext, portHandle) == 4);
static_assert(offsetof(ChannelContext, port) + offsetof(PortDescription, portName) == 8);
static_assert(offsetof(ChannelContext, port) + offsetof(PortDescription, lineSettings) == 20);
static_assert(offsetof(ChannelContext, port) + offsetof(PortDescription, lineControl) == 28);
static_assert(offsetof(ChannelContext, txBuffer) == 30);
static_assert(offsetof(ChannelContext, rxBuffer) == 62);
static_assert(offsetof(ChannelContext, interFrameGap) == 584);
static_assert(offsetof(ChannelContext, savedPriority) == 588);
static_assert(sizeof(ChannelContext) == NUV_CONTEXT_SIZE);

// The longest inter-frame gap a channel waits, in ms: a second between frames
// already serves the slowest link, and a larger gap would stretch every
// operation by minutes.
constexpr std::uint32_t kMaxInterFrameGap = 1000;

inline ChannelContext &ContextOf(const CallBlock &callBlock) {
    return *static_cast<ChannelContext *>(callBlock.context);
}

template <typename Record>
Record &ParamsOf(const CallBlock &callBlock) {
    return *static_cast<Record *>(callBlock.params);
}

constexpr std::int32_t kLogTrace = NUV_LOG_TRACE;
constexpr std::int32_t kLogError = NUV_LOG_ERROR;

// Formats a message printf-style and hands it to the host's log sink.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Log(std::int32_t level, const char *format, ...);

}  // namespace vidid
