// SPDX-License-Identifier: MIT
// Port names on Windows: what the driver takes, and the line settings a
// COM port takes.
#include <string>

#include "os/port_names.h"
#include "os/port_win32.h"

namespace vidid::cli {

using namespace win32_port;

std::string DriverPortName(const std::string &given, std::string &advice) {
    if (ComNumber(given) >= 10) return NameToPass(given);
    if (given.size() <= kMaxPortName) return given;
    advice = "'" + given + "' is longer than " + std::to_string(kMaxPortName) +
             " characters, which the driver cannot take; give the port's name, as COM3 or "
             "\\\\.\\COM12 ('vidid ports' lists them)";
    return {};
}

const char *PortHelp() {
    return "the serial port: COM1, COM12 (passed as \\\\.\\COM12);\n"
           "'vidid ports' lists them";
}

const char *PortExamples() { return "COM1 or COM12"; }

std::string LineRefusal(const LineSettings &line) {
    // Windows refuses these pairs for every port; everything else is the
    // port's driver's to take or refuse.
    if (line.dataBits == 5 && line.stopBits == 2) {
        return "--stop-bits 2: Windows cannot set 2 stop bits with 5 data bits; it takes 1 or 1.5";
    }
    if (line.dataBits > 5 && line.stopBits == 1) {
        return "--stop-bits 1.5: Windows sets one and a half stop bits only with 5 data bits; "
               "it takes 1 or 2 with " +
               std::to_string(line.dataBits);
    }
    return {};
}

const char *LineAllowedHelp() {
    return "On Windows the port's driver decides the rates it takes; 1.5 stop bits need 5\n"
           "data bits, and 2 stop bits need 6 to 8.";
}

}  // namespace vidid::cli
