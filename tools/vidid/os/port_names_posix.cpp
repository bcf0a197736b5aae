// SPDX-License-Identifier: MIT
// Port names on Linux: what the driver takes for a device, and the line
// settings termios can set.
#include <string>

#include "os/port_names.h"
#include "os/port_posix.h"

namespace vidid::cli {

using namespace posix_port;

std::string DriverPortName(const std::string &given, std::string &advice) {
    constexpr std::string_view kDev = "/dev/";
    if (given.starts_with(kDev)) {
        const std::string name = given.substr(kDev.size());
        // Only a name the driver maps back to this very device.
        if (!name.empty() && name.size() <= kMaxPortName && DevicePath(name) == given) {
            return name;
        }
    }
    if (given.size() <= kMaxPortName) return given;
    advice = "'" + given + "' is longer than " + std::to_string(kMaxPortName) +
             " characters, which the driver cannot take; make a short link to it and give "
             "that: ln -s " +
             ShellWord(given) + " ./line, then --port ./line";
    return {};
}

const char *PortHelp() {
    return "the serial device: ttyUSB0 or /dev/ttyUSB0, ttyS0, COM1\n"
           "(/dev/ttyS0), ./line (a path); 'vidid ports' lists them. A\n"
           "longer path than 11 characters needs a short link";
}

const char *PortExamples() { return "ttyUSB0, /dev/ttyS0, COM1 or ./line"; }

std::string LineRefusal(const LineSettings &line) {
    if (RowOf(line.baud) == nullptr) {
        return "--baud " + std::to_string(line.baud) +
               ": not a rate Linux can set; it takes 50, 75, 110, 134, 150, 200, 300, 600, 1200, "
               "1800, 2400, 4800, 9600, 19200, 38400 or 57600";
    }
    if (line.stopBits == 1) {
        return "--stop-bits 1.5: Linux cannot set one and a half stop bits; it takes 1 or 2";
    }
    return {};
}

const char *LineAllowedHelp() {
    return "On Linux: the standard rates from 50 to 57600 baud, 5 to 8 data bits, 1 or 2\n"
           "stop bits, any parity.";
}

}  // namespace vidid::cli
