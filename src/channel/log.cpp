// SPDX-License-Identifier: MIT
// One formatting path for every message; the platform delivers the text.
#include <cstdarg>
#include <cstdio>

#include "channel/channel.h"
#include "platform/platform.h"

namespace vidid {

void Log(std::int32_t level, const char *format, ...) {
    // The longest message carries an 11-character name or address; a longer
    // text is cut, never overrun.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    platform::DeliverLog(level, text);
}

}  // namespace vidid
