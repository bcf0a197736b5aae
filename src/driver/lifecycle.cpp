// SPDX-License-Identifier: MIT
#include "driver/lifecycle.h"

#include <cstddef>
#include <cstring>

#include "driver/init_file.h"
#include "serial/port.h"

namespace vidid {
namespace {

constexpr std::uint16_t kLineControl = 0x0303;  // DTR on, RTS on
constexpr std::uint32_t kWarmStartBreakMs = 2000;
constexpr std::uint32_t kKeepTimeout = 0xFFFFFFFFU;
// A time-out of 0 would leave the port's reads without any time-out and could
// block the host for good; the announced default stands in for it.
constexpr std::uint32_t kTimeoutForZero = 4;
// Ten seconds a read: slow radio links need seconds, but a host's thread must
// not wait days on a receive (0xFFFFFFFF would be 497 days).
constexpr std::uint32_t kMaxTimeout = 1000;

constexpr std::size_t kNameBytes = sizeof(PortDescription{}.portName);

std::uint32_t PortTimeout(std::uint32_t timeout) {
    return timeout == 0 ? kTimeoutForZero : timeout;
}

std::uint32_t ClampedTimeout(std::uint32_t timeout, const char *routine) {
    if (timeout <= kMaxTimeout) return timeout;
    Log(kLogTrace, "VIDID> %s() time-out %u too large, using %u", routine, timeout, kMaxTimeout);
    return kMaxTimeout;
}

// Copies up to the terminator and clears the rest. A name that fills all 12
// bytes stays without a terminator, and OpenCom refuses it.
void CopyPortName(char (&to)[kNameBytes], const char (&from)[kNameBytes]) {
    std::size_t i = 0;
    for (; i < kNameBytes && from[i] != '\0'; ++i) to[i] = from[i];
    for (; i < kNameBytes; ++i) to[i] = '\0';
}

bool SamePortName(const char (&a)[kNameBytes], const char (&b)[kNameBytes]) {
    return std::strncmp(a, b, kNameBytes) == 0;
}

// A terminated copy for the messages, since the stored name may fill all 12
// bytes.
struct NameText {
    char text[kNameBytes + 1];
};
NameText Printable(const char (&name)[kNameBytes]) {
    NameText copy{};
    std::memcpy(copy.text, name, kNameBytes);
    return copy;
}

std::int32_t CloseChannel(ChannelContext &context) {
    if (context.portHandle != platform::kNoHandle) {
        if (ClosePort(context.portHandle) != 0) {
            Log(kLogTrace, "VIDID> CloseCom() exited 2");
            return NUV_FAILED;
        }
        context.portHandle = platform::kNoHandle;
    }
    Log(kLogTrace, "VIDID> CloseCom() exited 0");
    return NUV_DONE;
}

// Opens the port the context describes and applies the channel's time-out;
// false when it cannot be opened, portHandle then unchanged.
bool OpenDescribedPort(ChannelContext &context) {
    const platform::Handle handle = OpenCom(context.port);
    if (handle == platform::kNoHandle) return false;
    context.portHandle = handle;
    SetReadTimeout(handle, PortTimeout(context.timeout));
    return true;
}

}  // namespace

std::int32_t ColdStart(CallBlock &callBlock) {
    ChannelContext &context = ContextOf(callBlock);
    const ColdStartParams &params = ParamsOf<ColdStartParams>(callBlock);
    context.timeout = ClampedTimeout(params.timeout, "ColdStart");
    // Whatever a fresh context holds here is no handle of ours to close.
    context.portHandle = platform::kNoHandle;
    CopyPortName(context.port.portName, params.portName);
    context.port.lineSettings = params.lineSettings;
    context.port.lineControl = kLineControl;
    context.interFrameGap = 0;  // before the file, so no file means no gap

    ReadInitFile(callBlock);
    if (params.openNow == 0) return NUV_DONE;

    const platform::Handle handle = OpenCom(context.port);
    if (handle == platform::kNoHandle) {
        Log(kLogTrace, "VIDID> ColdStart() unable to open %s port",
            Printable(context.port.portName).text);
        return NUV_REFUSED;
    }
    Log(kLogTrace, "VIDID> ColdStart() port %s opened, file handle %u",
        Printable(context.port.portName).text, handle);
    context.portHandle = handle;
    if (SetReadTimeout(handle, PortTimeout(context.timeout)) == 0) {
        Log(kLogTrace, "VIDID> ColdStart() warning, error setting timeout");
    }
    PurgeInput(handle);
    return NUV_DONE;
}

std::int32_t WarmStart(CallBlock &callBlock) {
    const ChannelContext &context = ContextOf(callBlock);
    if (context.portHandle != platform::kNoHandle) SendBreak(kWarmStartBreakMs, context.portHandle);
    Log(kLogTrace, "VIDID> WarmStart()");
    return NUV_DONE;
}

std::int32_t CloseCom(CallBlock &callBlock) { return CloseChannel(ContextOf(callBlock)); }

std::int32_t ReOpenCom(CallBlock &callBlock) {
    if (!OpenDescribedPort(ContextOf(callBlock))) {
        Log(kLogError, "VIDID> ReOpenCom() exited 2");
        return NUV_FAILED;
    }
    Log(kLogTrace, "VIDID> ReOpenCom() exited 0");
    return NUV_DONE;
}

std::int32_t ChangeNuvParams(CallBlock &callBlock) {
    ChannelContext &context = ContextOf(callBlock);
    const ChangeParams &params = ParamsOf<ChangeParams>(callBlock);
    if (params.timeout != 0 && params.timeout != kKeepTimeout) {
        context.timeout = ClampedTimeout(params.timeout, "ChangeNuvParams");
    }
    if (!SamePortName(params.portName, context.port.portName) &&
        context.portHandle != platform::kNoHandle) {
        CloseChannel(context);
    }
    CopyPortName(context.port.portName, params.portName);
    if (params.lineSettings.baud != 0) context.port.lineSettings = params.lineSettings;

    if (!OpenDescribedPort(context)) {
        Log(kLogTrace, "VIDID> ChangeNuvParams() exited 2");
        return NUV_FAILED;
    }
    return NUV_DONE;
}

std::int32_t EndNuv(CallBlock &callBlock) {
    SetEnded();
    const std::int32_t result = CloseChannel(ContextOf(callBlock));
    Log(kLogTrace, "VIDID> EndNuv() exited, %d", result);
    return result;
}

}  // namespace vidid
