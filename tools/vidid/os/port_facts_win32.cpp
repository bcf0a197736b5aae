// SPDX-License-Identifier: MIT
#include "os/port_win32.h"

namespace vidid::cli::win32_port {

unsigned ComNumber(std::string_view name) {
    if (name.size() < 4 || name.size() > 6 || name.substr(0, 3) != "COM") return 0;
    unsigned number = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

std::string NameToPass(const std::string &com) {
    return ComNumber(com) >= 10 ? std::string(kDevicePrefix) + com : com;
}

Probe Open(const std::string &name) {
    Probe probe;
    probe.handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (probe.handle == INVALID_HANDLE_VALUE) probe.error = ::GetLastError();
    return probe;
}

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace vidid::cli::win32_port
