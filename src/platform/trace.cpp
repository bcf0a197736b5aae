// SPDX-License-Identifier: MIT
#include "platform/trace.h"

namespace vidid::platform {

std::atomic<NuvTraceSink> traceSink{nullptr};

}  // namespace vidid::platform

extern "C" NUV_API void NUV_CALL NuvSetTraceSink(NuvTraceSink sink) {
    vidid::platform::traceSink.store(sink, std::memory_order_relaxed);
}
