// SPDX-License-Identifier: MIT
// The serial ports the system has, and what a listing shows of each
// (port_list_posix.cpp, port_list_win32.cpp).
#pragma once

#include <string>
#include <vector>

#include "vidid/nuv.h"

namespace vidid::cli {

struct PortInfo {
    std::string name;    // what to pass as --port
    std::string device;  // the device path or the system's device name
    std::string driver;  // the kernel driver or the kind of port, "" when unknown
    std::string usb;     // vendor:product, "" for a port that is not on USB
    std::string description;  // manufacturer and product as the adapter tells them
    // Figures of an adapter go here, with a column of their own in ports.cpp.
    std::string latencyMs;  // a USB adapter's latency timer in ms, its digits as the kernel
                            // shows them ("16"); "" for a port that has none
    bool openable = false;  // whether an open would succeed now
    std::string state;      // "free", or why it cannot be opened ("in use by 1234 (minicom)")
    std::string users;      // other programs that have it open, "" when none can be seen
};

// The serial ports the system knows, in its order; the error says when the
// list could not be made.
std::vector<PortInfo> ListPorts(std::string &error);
// One port as given (a pty, a link or a name the list does not hold).
PortInfo DescribePort(const std::string &given);

}  // namespace vidid::cli
