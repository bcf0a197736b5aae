// SPDX-License-Identifier: MIT
// What the Windows files of ports share: COM names, and an open of a port
// as the driver makes it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "vidid/nuv.h"

namespace vidid::cli::win32_port {

constexpr std::size_t kMaxPortName = sizeof(ColdStartParams{}.portName) - 1;
constexpr std::string_view kDevicePrefix = "\\\\.\\";

// COM1 to COM9 open by their names; the system knows the others only in the
// device form \\.\COM10. 0 for a name that is no COM port.
unsigned ComNumber(std::string_view name);
std::string NameToPass(const std::string &com);

struct Probe {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
};
// Opens the port as the driver does: read and write, shared with nobody.
Probe Open(const std::string &name);
bool Missing(DWORD error);  // the system has no such port

}  // namespace vidid::cli::win32_port
