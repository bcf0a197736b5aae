// SPDX-License-Identifier: MIT
#include "serial/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vidid {

void WaitFrameGap(const ChannelContext &context) {
    // Only a context that no ColdStart filled holds more than the file gives:
    // its gap must not hold the host's thread for weeks.
    const std::uint32_t gap = std::min(context.interFrameGap, kMaxInterFrameGap);
    if (gap == 0) return;
    // Differences of the unsigned clock stay right across its wrap-around.
    const std::uint32_t start = platform::ClockMilliseconds();
    for (;;) {
        platform::Sleep(gap);
        const double elapsed = static_cast<double>(platform::ClockMilliseconds() - start);
        if (elapsed >= static_cast<double>(gap)) return;
        Log(kLogTrace, "VIDID> IFG failed (%lfms < %dms)", elapsed, static_cast<int>(gap));
    }
}

int WritePort(platform::Handle handle, const std::uint8_t *buffer, std::int32_t count,
              std::int32_t &written) {
    std::uint32_t done = 0;
    if (!platform::Write(handle, buffer, static_cast<std::uint32_t>(count), done)) return 7;
    written = static_cast<std::int32_t>(done);
    return written == count ? 0 : 2;
}

int ReadPort(platform::Handle handle, std::uint8_t *buffer, std::int32_t count,
             std::int32_t &read) {
    read = 0;
    std::int32_t total = 0;
    do {
        // One platform read asks for at most 16 bits' worth.
        const auto remaining = static_cast<std::uint16_t>(count - total);
        std::uint32_t got = 0;
        if (!platform::Read(handle, buffer + total, remaining, got) || got == 0) return 7;
        total += static_cast<std::int32_t>(got);
        read = total;
    } while (total < count);
    return 0;
}

int Send(const std::uint8_t *buffer, std::int32_t count, const ChannelContext &context) {
    WaitFrameGap(context);
    std::int32_t written = 0;
    return WritePort(context.portHandle, buffer, count, written) == 0 ? 0 : 2;
}

int SendDupDLE(std::uint8_t *buffer, std::int32_t count, const ChannelContext &context) {
    WaitFrameGap(context);
    for (std::int32_t i = 0; i < count;) {
        if (buffer[i] != kDle) {
            ++i;
            continue;
        }
        std::memmove(buffer + i + 1, buffer + i, static_cast<std::size_t>(count - i));
        ++count;
        i += 2;
    }
    std::int32_t written = 0;
    return WritePort(context.portHandle, buffer, count, written) == 0 ? 0 : 2;
}

namespace {

// The protocol has no checksum: a byte the port saw damaged, or input it
// lost, must never be taken as received. True when the port reported one.
bool LineErrorSeen(platform::Handle handle, const char *routine) {
    const std::uint32_t errors = platform::TakeLineErrors(handle);
    if (errors == 0) return false;
    const bool parity = (errors & platform::kLineParity) != 0;
    const bool framing = (errors & platform::kLineFraming) != 0;
    const bool overrun = (errors & platform::kLineOverrun) != 0;
    char kinds[48];
    std::snprintf(kinds, sizeof kinds, "%s%s%s%s%s", parity ? "parity" : "",
                  parity && (framing || overrun) ? ", " : "", framing ? "framing" : "",
                  framing && overrun ? ", " : "", overrun ? "overrun" : "");
    Log(kLogError, "VIDID> %s() line error (%s)", routine, kinds);
    return true;
}

}  // namespace

int Receive(std::uint8_t *buffer, std::int32_t &count, platform::Handle handle) {
    std::int32_t read = 0;
    const bool complete = ReadPort(handle, buffer, count, read) == 0;
    // Asked after a failure too: a byte the port dropped as damaged is what
    // left the read short.
    const bool damaged = LineErrorSeen(handle, "Receive");
    if (complete && !damaged) return 0;
    count = read;
    return 2;
}

namespace {

int CollapseDupDLE(std::uint8_t *buffer, std::int32_t count, platform::Handle handle) {
    std::int32_t done = 0;  // payload bytes completed at the start of the buffer
    std::int32_t held = 0;  // done, or done + 1 while a DLE waits for its partner
    // At least one read, so that a count of 0 fails as a read of nothing does.
    do {
        std::int32_t got = 0;
        if (ReadPort(handle, buffer + held, count - done, got) != 0) return 1;
        const std::int32_t end = held + got;
        std::int32_t in = done;
        std::int32_t out = done;
        bool partnerPending = false;
        while (in < end) {
            if (buffer[in] != kDle) {
                buffer[out++] = buffer[in++];
            } else if (in + 1 == end) {
                buffer[out] = kDle;
                partnerPending = true;
                ++in;
            } else if (buffer[in + 1] == kDle) {
                buffer[out++] = kDle;
                in += 2;
            } else {
                Log(kLogTrace, "VIDID> ReceiveDupDLE() error reading duplicated DLE");
                return 1;
            }
        }
        done = out;
        held = partnerPending ? out + 1 : out;
    } while (done < count);
    return 0;
}

}  // namespace

int ReceiveDupDLE(std::uint8_t *buffer, std::int32_t count, platform::Handle handle) {
    const int result = CollapseDupDLE(buffer, count, handle);
    const bool damaged = LineErrorSeen(handle, "ReceiveDupDLE");
    return result == 0 && !damaged ? 0 : 1;
}

}  // namespace vidid
