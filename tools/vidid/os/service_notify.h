// SPDX-License-Identifier: MIT
// The service manager's notify protocol (systemd's sd_notify, through
// libsystemd; service_notify_posix.cpp): readiness, the watchdog and a status
// line. Without a manager (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <chrono>
#include <string>

namespace vidid::cli {

// Sends the assignments ("READY=1", "WATCHDOG=1", "STATUS=..."), one a line;
// false when there is a manager and the message did not reach it.
bool NotifyServiceManager(const std::string &assignments);
// The watchdog interval the manager expects (WatchdogSec), or zero without one.
std::chrono::microseconds WatchdogInterval();

}  // namespace vidid::cli
