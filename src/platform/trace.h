// SPDX-License-Identifier: MIT
// The line trace the backends report every transfer to.
#pragma once

#include <atomic>
#include <cstdint>

#include "vidid/nuv.h"

namespace vidid::platform {

extern std::atomic<NuvTraceSink> traceSink;

// One load and a branch while no sink is set.
inline void Trace(std::uint32_t handle, std::uint32_t timeMs, std::int32_t direction,
                  const std::uint8_t *bytes, std::uint32_t count) {
    const NuvTraceSink sink = traceSink.load(std::memory_order_relaxed);
    if (sink != nullptr && count > 0) sink(handle, timeMs, direction, bytes, count);
}

inline bool Tracing() { return traceSink.load(std::memory_order_relaxed) != nullptr; }

}  // namespace vidid::platform
