// SPDX-License-Identifier: MIT
// Where vidid finds the driver. Loading the library is the shared host's
// (tools/host/driver.h); ports are port.h's. Platform code lives in one file
// per platform (driver_library_posix.cpp, _win32.cpp).
#pragma once

#include <string>

#include "vidid/nuv.h"

namespace vidid::cli {

// Finds the driver when --library names none. Linux: a vidid in its build
// folder takes that build's library; an installed one asks the loader for
// the library's SONAME (LD_LIBRARY_PATH, vidid's RUNPATH, the system's
// folders), then looks beside itself. Windows: VIDID.DLL beside vidid.exe.
// The path of the driver found, or "" and in tried every place looked at.
std::string FindDriver(std::string &tried);
// That search, in the words of --help ('\n' between its lines).
const char *DriverSearchHelp();
bool IsFile(const std::string &path);

}  // namespace vidid::cli
