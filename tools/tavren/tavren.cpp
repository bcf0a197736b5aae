// SPDX-License-Identifier: MIT
// Stand-in for the host's TAVREN.dll, so VIDID.DLL runs outside the host.
#include "tavren.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<TavrenSink> sink{nullptr};

}  // namespace

extern "C" int __cdecl err(int level, const char *format, ...) {
    // As large as the driver's own message buffer: nothing it sends is cut here.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length < 0) return length;
    if (const TavrenSink current = sink.load(); current != nullptr) {
        current(level, text);
    } else {
        std::fprintf(stderr, "%d %s\n", level, text);
    }
    return length;
}

extern "C" void __cdecl TavrenSetSink(TavrenSink newSink) { sink.store(newSink); }
