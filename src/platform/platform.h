// SPDX-License-Identifier: MIT
// The narrow OS interface the serial and timing routines are written on.
// Its operations keep the Win32 semantics the driver relies on; one backend
// is linked per build (win32.cpp, the posix_*.cpp files, or the test platform).
#pragma once

#include <cstdint>
#include <cstdio>

namespace vidid::platform {

// A 32-bit handle of an open device; 0 is never a valid handle.
using Handle = std::uint32_t;
constexpr Handle kNoHandle = 0;

// DTR and RTS modes, as the serial configuration takes them.
enum : std::uint8_t {
    kDtrDisable = 0,
    kDtrEnable = 1,
    kDtrHandshake = 2,
    kRtsDisable = 0,
    kRtsEnable = 1,
    kRtsHandshake = 2,
    kRtsToggle = 3,
};

// The serial configuration, field for field as the port keeps it. A backend
// fills every field it knows on read and applies them on write, so fields the
// driver does not set go back to the port as they were read.
struct LineConfig {
    std::uint32_t baudRate = 0;
    bool binary = false;
    bool parityCheck = false;
    bool outxCtsFlow = false;
    bool outxDsrFlow = false;
    std::uint8_t dtrControl = 0;
    bool dsrSensitivity = false;
    bool txContinueOnXoff = false;
    bool outX = false;
    bool inX = false;
    bool errorCharOn = false;
    bool discardNull = false;
    std::uint8_t rtsControl = 0;
    bool abortOnError = false;
    std::uint16_t xonLim = 0;
    std::uint16_t xoffLim = 0;
    std::uint8_t byteSize = 0;
    std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    char xonChar = 0;
    char xoffChar = 0;
    char errorChar = 0;
    char eofChar = 0;
    char evtChar = 0;
    std::uint32_t reservedBits = 0;  // kept opaque for the round trip
};

// The five time-outs, in milliseconds. With interval and multiplier 0 a read
// returns when all requested bytes arrived or readTotalConstant has passed
// since it began; with all read fields 0 it waits for all bytes.
struct Timeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

// Opens a device for exclusive read and write; kNoHandle on failure.
Handle OpenDevice(const char *name);
bool CloseDevice(Handle handle);

bool GetLineConfig(Handle handle, LineConfig &config);
bool SetLineConfig(Handle handle, const LineConfig &config);
bool GetTimeouts(Handle handle, Timeouts &timeouts);
bool SetTimeouts(Handle handle, const Timeouts &timeouts);
bool SetQueueSizes(Handle handle, std::uint32_t inBytes, std::uint32_t outBytes);

// Clears the port's error state; reports the bytes waiting in the input queue.
bool ClearErrors(Handle handle, std::uint32_t &waitingBytes);

// Receive errors: a byte that arrived damaged (parity, framing; a break counts
// as framing) or input the port lost (overrun).
enum : std::uint32_t {
    kLineParity = 1,
    kLineFraming = 2,
    kLineOverrun = 4,
};
// The receive errors since the last call or ClearErrors, which it then
// forgets; 0 when there were none or the port cannot tell.
std::uint32_t TakeLineErrors(Handle handle);

// Synchronous transfers; the counts say what moved even when short.
bool Read(Handle handle, std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got);
bool Write(Handle handle, const std::uint8_t *buffer, std::uint32_t count,
           std::uint32_t &written);

bool SetBreak(Handle handle);
bool ClearBreak(Handle handle);

void Sleep(std::uint32_t milliseconds);
// Real time in milliseconds from a monotonic source; advances while asleep.
std::uint32_t ClockMilliseconds();

// Priorities of the calling thread, in Win32 numbers (0 normal, 15 time-critical).
constexpr std::int32_t kPriorityTimeCritical = 15;
std::int32_t GetThreadPriority();
// 1 when the change took effect; anything else is the platform's refusal.
std::int32_t SetThreadPriority(std::int32_t priority);

// Opens name for reading when it is a regular file, without ever waiting on
// it: a FIFO, a device or a directory of that name counts as no file.
std::FILE *OpenRegularFile(const char *name);

// Delivers one formatted driver message to the host's log sink.
void DeliverLog(std::int32_t level, const char *text);

}  // namespace vidid::platform
