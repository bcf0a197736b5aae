// SPDX-License-Identifier: MIT
// The driver's port names as POSIX devices. Compiled by the driver and by
// vidid alike: see posix_device_name.h.
#include "platform/posix_device_name.h"

#include <cstdio>
#include <cstring>

namespace vidid::platform {
namespace {

// COM1 to COM999999: a seventh digit makes the name an ordinary one.
bool ComNumber(const char *name, unsigned &number) {
    if (std::strncmp(name, "COM", 3) != 0 || name[3] < '1' || name[3] > '9') return false;
    unsigned value = 0;
    for (const char *digit = name + 3; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || value > 99999U) return false;
        value = value * 10U + static_cast<unsigned>(*digit - '0');
    }
    number = value;
    return true;
}

}  // namespace

bool DevicePath(const char *name, char *path, std::size_t size) {
    if (name == nullptr || path == nullptr || size == 0) return false;
    unsigned com = 0;
    int length = 0;
    if (std::strchr(name, '/') != nullptr) {
        length = std::snprintf(path, size, "%s", name);
    } else if (std::strcmp(name, "NUL") == 0) {
        length = std::snprintf(path, size, "/dev/null");
    } else if (ComNumber(name, com)) {
        length = std::snprintf(path, size, "/dev/ttyS%u", com - 1U);
    } else {
        length = std::snprintf(path, size, "/dev/%s", name);
    }
    return length > 0 && static_cast<std::size_t>(length) < size;
}

}  // namespace vidid::platform
