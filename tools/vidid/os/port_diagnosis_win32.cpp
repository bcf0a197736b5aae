// SPDX-License-Identifier: MIT
// Why a COM port did not open, from what an open of it says.
#include <windows.h>

#include <string>

#include "os/port_diagnosis.h"
#include "os/port_names.h"
#include "os/port_win32.h"

namespace vidid::cli {

using namespace win32_port;

std::string WhyNotOpened(const std::string &given, const std::string &driverName,
                         const LineSettings &line) {
    const Probe probe = Open(driverName);
    if (probe.handle == INVALID_HANDLE_VALUE) {
        if (Missing(probe.error)) {
            return "the system has no port " + given +
                   " (is the adapter plugged in?); 'vidid ports' lists the COM ports it knows";
        }
        if (probe.error == ERROR_ACCESS_DENIED) {
            return "it is in use by another program (a port serves one program at a time); end "
                   "that program, then run again";
        }
        return "cannot open " + driverName + " (error " + std::to_string(probe.error) + ")";
    }
    std::string reason;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(probe.handle, &dcb) == 0) {
        reason = given + " is not a serial port";
    } else {
        const DCB saved = dcb;
        dcb.BaudRate = line.baud;
        dcb.ByteSize = static_cast<BYTE>(line.dataBits);
        dcb.Parity = static_cast<BYTE>(line.parity);
        dcb.StopBits = static_cast<BYTE>(line.stopBits);
        if (::SetCommState(probe.handle, &dcb) == 0) {
            reason = "the port refuses the line settings (" + std::to_string(line.baud) +
                     " baud, " + std::to_string(line.dataBits) + " data bits, " +
                     ParityName(line.parity) + " parity, " + StopBitsName(line.stopBits) +
                     " stop bits, error " + std::to_string(::GetLastError()) +
                     "); give settings the port can do";
        }
        DCB restore = saved;
        ::SetCommState(probe.handle, &restore);
    }
    ::CloseHandle(probe.handle);
    if (!reason.empty()) return reason;
    return "the driver could not open " + given +
           ", though it can be opened now (another program may have held it for a moment); run "
           "again, and see the driver's messages with --driver-log all";
}

// A port that the driver holds is closed to every other program.
PortSharers SharersOf(const std::string &) { return {}; }

}  // namespace vidid::cli
