// SPDX-License-Identifier: MIT
// The least platform the frame routines need: writes go nowhere, reads come
// from a line held in memory, and no time passes. Linked into the benchmark
// program only; the loaded driver keeps its own backend.
#include "micro_platform.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace vidid::bench::micro {
namespace {

const std::uint8_t *lineBytes = nullptr;
std::size_t lineSize = 0;
std::size_t linePosition = 0;

}  // namespace

void SetLine(std::span<const std::uint8_t> bytes) {
    lineBytes = bytes.data();
    lineSize = bytes.size();
    linePosition = 0;
}

void Rewind() { linePosition = 0; }

}  // namespace vidid::bench::micro

namespace vidid::platform {

bool Write(Handle, const std::uint8_t *, std::uint32_t count, std::uint32_t &written) {
    written = count;
    return true;
}

bool Read(Handle, std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got) {
    using namespace vidid::bench::micro;
    const std::size_t n = std::min<std::size_t>(count, lineSize - linePosition);
    std::memcpy(buffer, lineBytes + linePosition, n);
    linePosition += n;
    got = static_cast<std::uint32_t>(n);
    return true;
}

std::uint32_t TakeLineErrors(Handle) { return 0; }
void Sleep(std::uint32_t) {}
std::uint32_t ClockMilliseconds() { return 0; }
void DeliverLog(std::int32_t, const char *) {}

}  // namespace vidid::platform
