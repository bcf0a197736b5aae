// SPDX-License-Identifier: MIT
// Port names as this platform has them: what name the driver takes for a
// device, and which line settings the platform can do (port_names_posix.cpp,
// port_names_win32.cpp; the names of the codes in line_names.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "vidid/nuv.h"

namespace vidid::cli {

// The name to hand the driver for the port as given ("/dev/ttyUSB0" is
// "ttyUSB0" on Linux); "" when the driver cannot take it, with what to do in advice.
std::string DriverPortName(const std::string &given, std::string &advice);

// The --port lines of the help, and examples for a usage error.
const char *PortHelp();
const char *PortExamples();

// "" when the platform can set the line so, else which setting it cannot and
// what it allows.
std::string LineRefusal(const LineSettings &line);
// What the platform allows, for the help.
const char *LineAllowedHelp();

// The Win32 codes of the line settings, as GetNuvInfo and the options carry
// them, by name (line_names.cpp, the same on every platform).
const char *StopBitsName(std::uint16_t code);  // "1", "1.5", "2", or "?"
const char *ParityName(std::uint16_t code);    // "none" .. "space", or "?"

}  // namespace vidid::cli
