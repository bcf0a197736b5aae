// Where vidid finds the driver, and how the platform names ports. Loading
// the library is the shared host's (tools/host/driver.h). Platform code
// lives in one file per platform (driver_library_posix.cpp, _win32.cpp).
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
// That search, in the words of --help.
const char *DriverSearchHelp();
bool IsFile(const std::string &path);

// How the driver takes port names on this platform: the --port lines of the
// help, examples for a usage error, and what to do with a name too long for
// the driver's records.
const char *PortHelp();
const char *PortExamples();
std::string LongPortAdvice(const std::string &port);

}  // namespace vidid::cli
