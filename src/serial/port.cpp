// SPDX-License-Identifier: MIT
#include "serial/port.h"

#include <cstring>

namespace vidid {
namespace {

constexpr std::uint32_t kOpenReadTimeoutMs = 1000;
constexpr std::uint32_t kQueueBytes = 1200;
constexpr std::uint32_t kPurgeTimeout = 5;  // units of 10 ms
constexpr std::uint32_t kPurgeChunk = 512;
// What waits in a receive buffer (4 KiB in Linux's tty layer, more behind a
// USB adapter) is there at once and goes in one purge, whatever its size. A
// line that never stops sending (a babbling controller, a wrong device) must
// not hold the purge for good: no read starts once this much of it has
// passed, so with the last read's own 50 ms it ends within 200 ms, and the
// attempt's dialogue fails on what keeps coming.
constexpr std::uint32_t kPurgeReadsForMs = 150;

struct ModeByMask {
    std::uint16_t mask;
    std::uint8_t mode;
};

// The first mask with any bit set in lineControl decides.
constexpr ModeByMask kDtrModes[] = {
    {0x0101, platform::kDtrEnable},
    {0x8000, platform::kDtrHandshake},
};
constexpr ModeByMask kRtsModes[] = {
    {0x0202, platform::kRtsEnable},
    {0x1000, platform::kRtsHandshake},
    {0x2000, platform::kRtsToggle},
};

template <std::size_t N>
std::uint8_t ModeOf(const ModeByMask (&table)[N], std::uint16_t lineControl) {
    for (const ModeByMask &row : table) {
        if ((lineControl & row.mask) != 0) return row.mode;
    }
    return 0;  // disabled
}

int FailClosing(platform::Handle handle, int code) {
    platform::CloseDevice(handle);
    return code;
}

}  // namespace

std::uint8_t DtrMode(std::uint16_t lineControl) { return ModeOf(kDtrModes, lineControl); }
std::uint8_t RtsMode(std::uint16_t lineControl) { return ModeOf(kRtsModes, lineControl); }

int OpenPort(const char *name, const LineSettings &settings, std::uint16_t lineControl,
             platform::Handle &handle) {
    handle = platform::OpenDevice(name);
    if (handle == platform::kNoHandle) return 1;
    if (std::strcmp(name, "NUL") == 0) return 0;

    platform::LineConfig config;
    if (!platform::GetLineConfig(handle, config)) return FailClosing(handle, 4);

    platform::Timeouts timeouts;
    timeouts.readTotalConstant = kOpenReadTimeoutMs;
    if (!platform::SetTimeouts(handle, timeouts)) return FailClosing(handle, 1);

    config.baudRate = settings.baud;
    config.binary = true;
    config.parityCheck = true;  // checked whatever the parity code
    config.outxCtsFlow = false;
    config.outxDsrFlow = false;
    config.dtrControl = DtrMode(lineControl);
    config.dsrSensitivity = false;
    config.outX = false;
    config.inX = false;
    config.errorCharOn = false;
    config.discardNull = false;
    config.rtsControl = RtsMode(lineControl);
    config.abortOnError = false;
    config.byteSize = static_cast<std::uint8_t>(settings.dataBits & 0xFF);
    config.stopBits = static_cast<std::uint8_t>(settings.stopBits & 0xFF);
    config.parity = static_cast<std::uint8_t>(settings.parity & 0xFF);
    config.errorChar = static_cast<char>(0xFC);
    if (!platform::SetLineConfig(handle, config)) return FailClosing(handle, 5);

    platform::SetQueueSizes(handle, kQueueBytes, kQueueBytes);
    return 0;
}

platform::Handle OpenCom(const PortDescription &port) {
    platform::Handle handle = platform::kNoHandle;
    // A name without its terminator inside the 12 bytes names no device.
    const bool nameFits = std::memchr(port.portName, '\0', sizeof port.portName) != nullptr;
    if (!nameFits || OpenPort(port.portName, port.lineSettings, port.lineControl, handle) != 0) {
        Log(kLogError, "VIDID> OpenCom() exited with error");
        return platform::kNoHandle;
    }
    Log(kLogTrace, "VIDID> OpenCom() exited OK, file handle %u", handle);
    return handle;
}

int ClosePort(platform::Handle handle) { return platform::CloseDevice(handle) ? 0 : 7; }

std::int32_t SetReadTimeout(platform::Handle handle, std::uint32_t timeout) {
    platform::Timeouts timeouts;
    if (!platform::GetTimeouts(handle, timeouts)) return 0;
    const std::uint32_t previous = timeouts.readTotalConstant;
    const std::uint64_t wanted64 = std::uint64_t{timeout} * 10U;
    const std::uint32_t wanted =
        wanted64 > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(wanted64);
    if (wanted != previous) {
        timeouts.readTotalConstant = wanted;
        if (!platform::SetTimeouts(handle, timeouts)) return 0;
    }
    return static_cast<std::int32_t>(previous / 10U);
}

int PurgeInput(platform::Handle handle) {
    std::uint32_t waiting = 0;
    const bool cleared = platform::ClearErrors(handle, waiting);
    if (cleared && waiting == 0) return 0;

    const std::int32_t saved = SetReadTimeout(handle, kPurgeTimeout);
    std::uint8_t scratch[kPurgeChunk];
    std::uint32_t got = 0;
    bool readOk = false;
    const std::uint32_t start = platform::ClockMilliseconds();
    do {
        readOk = platform::Read(handle, scratch, kPurgeChunk, got);
    } while (readOk && got == kPurgeChunk &&
             platform::ClockMilliseconds() - start < kPurgeReadsForMs);
    // Damage among the bytes thrown away is no concern of the next reply.
    platform::TakeLineErrors(handle);
    if (saved != 0) SetReadTimeout(handle, static_cast<std::uint32_t>(saved));
    return readOk ? 0 : 1;
}

std::int32_t SaveThreadPriority() { return platform::GetThreadPriority(); }

std::int32_t RaiseThreadPriority() {
    return platform::SetThreadPriority(platform::kPriorityTimeCritical);
}

std::int32_t RestoreThreadPriority(std::int32_t saved) {
    return platform::SetThreadPriority(saved);
}

int SendBreak(std::uint32_t milliseconds, platform::Handle handle) {
    platform::SetBreak(handle);
    platform::Sleep(milliseconds);
    platform::ClearBreak(handle);
    return 0;
}

}  // namespace vidid
