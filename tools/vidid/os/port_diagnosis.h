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

// After a receive failed on the port the driver holds: the other programs
// that have it open and take bytes meant for the driver (a terminal left
// reading it), which the hint names first; and, where this user cannot see
// every program, how to see them, for after the hint. Both "" when there is
// nothing to say (on Windows a port serves one program only).
struct PortSharers {
    std::string seen;    // "1234 (cat) has /dev/pts/3 open too, and takes bytes ..."
    std::string unseen;  // "(sudo fuser -v /dev/pts/3 lists ...)"
};
PortSharers SharersOf(const std::string &driverName);

}  // namespace vidid::cli
