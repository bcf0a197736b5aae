// SPDX-License-Identifier: MIT
// POSIX backend: the driver's messages, to the host's log sink
// (NuvSetLogSink) or else to standard error.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "vidid/nuv.h"

namespace vidid::platform {
namespace {

std::atomic<NuvLogSink> logSink{nullptr};

}  // namespace

void DeliverLog(std::int32_t level, const char *text) {
    const NuvLogSink sink = logSink.load(std::memory_order_acquire);
    if (sink != nullptr) {
        sink(level, text);
        return;
    }
    // One write per message, so lines of concurrent channels never mix.
    char line[640];
    const int length = std::snprintf(line, sizeof line, "%d %s\n", static_cast<int>(level), text);
    if (length <= 0) return;
    std::size_t size = static_cast<std::size_t>(length);
    if (size >= sizeof line) {
        size = sizeof line - 1U;
        line[size - 1U] = '\n';
    }
    const ssize_t ignored = ::write(STDERR_FILENO, line, size);
    static_cast<void>(ignored);
}

}  // namespace vidid::platform

extern "C" NUV_API void NuvSetLogSink(NuvLogSink sink) {
    vidid::platform::logSink.store(sink, std::memory_order_release);
}
