// SPDX-License-Identifier: MIT
// Why a port did not open, and the fix (port_diagnosis_posix.cpp,
// port_diagnosis_win32.cpp).
#pragma once

#include <string>

#include "vidid/nuv.h"

namespace vidid::cli {

// After the driver failed to open the port: why (no such device, no
// permission, in use by another program, the line settings refused), and
// the fix, as one sentence.
std::string WhyNotOpened(const std::string &given, const std::string &driverName,
                         const LineSettings &line);

}  // namespace vidid::cli
