// SPDX-License-Identifier: MIT
#include "os/service_notify.h"

#include <systemd/sd-daemon.h>

namespace vidid::cli {

bool NotifyServiceManager(const std::string &assignments) {
    return sd_notify(0, assignments.c_str()) >= 0;
}

std::chrono::microseconds WatchdogInterval() {
    std::uint64_t usec = 0;
    return sd_watchdog_enabled(0, &usec) > 0 ? std::chrono::microseconds(usec)
                                             : std::chrono::microseconds(0);
}

}  // namespace vidid::cli
