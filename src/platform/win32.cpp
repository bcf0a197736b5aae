// SPDX-License-Identifier: MIT
// Win32 backend: direct calls, nothing emulated.
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "platform/trace.h"

// The host's log sink, exported by TAVREN.dll.
extern "C" __declspec(dllimport) int __cdecl err(int level, const char *format, ...);

namespace vidid::platform {
namespace {

HANDLE Native(Handle handle) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
}

}  // namespace

Handle OpenDevice(const char *name) {
    HANDLE h = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return kNoHandle;
    return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(h));
}

bool CloseDevice(Handle handle) { return ::CloseHandle(Native(handle)) != 0; }

bool GetLineConfig(Handle handle, LineConfig &config) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(Native(handle), &dcb)) return false;
    config.baudRate = dcb.BaudRate;
    config.binary = dcb.fBinary != 0;
    config.parityCheck = dcb.fParity != 0;
    config.outxCtsFlow = dcb.fOutxCtsFlow != 0;
    config.outxDsrFlow = dcb.fOutxDsrFlow != 0;
    config.dtrControl = static_cast<std::uint8_t>(dcb.fDtrControl);
    config.dsrSensitivity = dcb.fDsrSensitivity != 0;
    config.txContinueOnXoff = dcb.fTXContinueOnXoff != 0;
    config.outX = dcb.fOutX != 0;
    config.inX = dcb.fInX != 0;
    config.errorCharOn = dcb.fErrorChar != 0;
    config.discardNull = dcb.fNull != 0;
    config.rtsControl = static_cast<std::uint8_t>(dcb.fRtsControl);
    config.abortOnError = dcb.fAbortOnError != 0;
    config.reservedBits = dcb.fDummy2;
    config.xonLim = dcb.XonLim;
    config.xoffLim = dcb.XoffLim;
    config.byteSize = dcb.ByteSize;
    config.parity = dcb.Parity;
    config.stopBits = dcb.StopBits;
    config.xonChar = dcb.XonChar;
    config.xoffChar = dcb.XoffChar;
    config.errorChar = dcb.ErrorChar;
    config.eofChar = dcb.EofChar;
    config.evtChar = dcb.EvtChar;
    return true;
}

bool SetLineConfig(Handle handle, const LineConfig &config) {
    // Read again so that anything the record does not carry stays as the port has it.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(Native(handle), &dcb)) return false;
    dcb.BaudRate = config.baudRate;
    dcb.fBinary = config.binary;
    dcb.fParity = config.parityCheck;
    dcb.fOutxCtsFlow = config.outxCtsFlow;
    dcb.fOutxDsrFlow = config.outxDsrFlow;
    dcb.fDtrControl = config.dtrControl & 3U;
    dcb.fDsrSensitivity = config.dsrSensitivity;
    dcb.fTXContinueOnXoff = config.txContinueOnXoff;
    dcb.fOutX = config.outX;
    dcb.fInX = config.inX;
    dcb.fErrorChar = config.errorCharOn;
    dcb.fNull = config.discardNull;
    dcb.fRtsControl = config.rtsControl & 3U;
    dcb.fAbortOnError = config.abortOnError;
    dcb.fDummy2 = config.reservedBits & 0x1FFFFU;
    dcb.XonLim = config.xonLim;
    dcb.XoffLim = config.xoffLim;
    dcb.ByteSize = config.byteSize;
    dcb.Parity = config.parity;
    dcb.StopBits = config.stopBits;
    dcb.XonChar = config.xonChar;
    dcb.XoffChar = config.xoffChar;
    dcb.ErrorChar = config.errorChar;
    dcb.EofChar = config.eofChar;
    dcb.EvtChar = config.evtChar;
    return ::SetCommState(Native(handle), &dcb) != 0;
}

bool GetTimeouts(Handle handle, Timeouts &timeouts) {
    COMMTIMEOUTS t{};
    if (!::GetCommTimeouts(Native(handle), &t)) return false;
    timeouts.readInterval = t.ReadIntervalTimeout;
    timeouts.readTotalMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts.readTotalConstant = t.ReadTotalTimeoutConstant;
    timeouts.writeTotalMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts.writeTotalConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool SetTimeouts(Handle handle, const Timeouts &timeouts) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.readInterval;
    t.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return ::SetCommTimeouts(Native(handle), &t) != 0;
}

bool SetQueueSizes(Handle handle, std::uint32_t inBytes, std::uint32_t outBytes) {
    return ::SetupComm(Native(handle), inBytes, outBytes) != 0;
}

bool ClearErrors(Handle handle, std::uint32_t &waitingBytes) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(Native(handle), &errors, &status)) return false;
    waitingBytes = status.cbInQue;
    return true;
}

std::uint32_t TakeLineErrors(Handle handle) {
    // With parity checked but no error character, the port hands a damaged
    // byte over as it came and keeps only these flags.
    DWORD errors = 0;
    if (!::ClearCommError(Native(handle), &errors, nullptr)) return 0;
    std::uint32_t found = 0;
    if ((errors & CE_RXPARITY) != 0) found |= kLineParity;
    if ((errors & (CE_FRAME | CE_BREAK)) != 0) found |= kLineFraming;
    if ((errors & (CE_OVERRUN | CE_RXOVER)) != 0) found |= kLineOverrun;
    return found;
}

bool Read(Handle handle, std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got) {
    DWORD done = 0;
    const BOOL ok = ::ReadFile(Native(handle), buffer, count, &done, nullptr);
    got = done;
    if (Tracing()) Trace(handle, ClockMilliseconds(), NUV_TRACE_FROM_CONTROLLER, buffer, done);
    return ok != 0;
}

bool Write(Handle handle, const std::uint8_t *buffer, std::uint32_t count,
           std::uint32_t &written) {
    DWORD done = 0;
    const BOOL ok = ::WriteFile(Native(handle), buffer, count, &done, nullptr);
    written = done;
    if (Tracing()) Trace(handle, ClockMilliseconds(), NUV_TRACE_TO_CONTROLLER, buffer, done);
    return ok != 0;
}

bool SetBreak(Handle handle) { return ::SetCommBreak(Native(handle)) != 0; }
bool ClearBreak(Handle handle) { return ::ClearCommBreak(Native(handle)) != 0; }

void Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::uint32_t ClockMilliseconds() {
    // The performance counter, not the 15.6 ms system tick: a coarse clock
    // would stretch every inter-frame gap by whole extra gaps.
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    const LONGLONG seconds = now.QuadPart / frequency;
    const LONGLONG rest = now.QuadPart % frequency;
    return static_cast<std::uint32_t>(seconds * 1000 + rest * 1000 / frequency);
}

std::int32_t GetThreadPriority() { return ::GetThreadPriority(::GetCurrentThread()); }

std::int32_t SetThreadPriority(std::int32_t priority) {
    return ::SetThreadPriority(::GetCurrentThread(), priority);
}

std::FILE *OpenRegularFile(const char *name) {
    const DWORD attributes = ::GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return nullptr;
    }
    std::FILE *file = std::fopen(name, "rb");
    // A name Windows reserves for a device opens that device, whatever the folder holds.
    if (file != nullptr &&
        ::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)))) !=
            FILE_TYPE_DISK) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

void DeliverLog(std::int32_t level, const char *text) {
    // Already formatted: the host sees the same texts as every other build.
    err(level, "%s", text);
}

}  // namespace vidid::platform
