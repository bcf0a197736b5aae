// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "os/stop_signal.h"

namespace vidid::cli {
namespace {

// Manual reset: once set, every later wait returns at once.
std::atomic<HANDLE> wake{nullptr};
std::atomic<bool> stopRequested{false};

// Runs on a thread of its own. Returning TRUE keeps the process alive, so
// the command ends its call and closes the port.
BOOL WINAPI OnStop(DWORD) {
    stopRequested = true;
    if (const HANDLE event = wake.load(); event != nullptr) ::SetEvent(event);
    return TRUE;
}

}  // namespace

// A Windows console has no hang-up to take.
StopSignal::StopSignal(HangUp) {
    wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnStop, TRUE);
}

StopSignal::~StopSignal() {
    ::SetConsoleCtrlHandler(OnStop, FALSE);
    if (const HANDLE event = wake.exchange(nullptr); event != nullptr) ::CloseHandle(event);
}

bool StopSignal::Requested() const { return stopRequested; }

int StopSignal::ExitStatus() const { return 130; }

void StopSignal::SleepUntil(Clock::time_point until) const {
    while (!Requested()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return;
        const auto wait = static_cast<DWORD>(std::min<long long>(left.count(), 1000));
        if (const HANDLE event = wake.load(); event != nullptr) {
            ::WaitForSingleObject(event, wait);
        } else {
            ::Sleep(wait);
        }
    }
}

}  // namespace vidid::cli
