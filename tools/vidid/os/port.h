// Serial ports as this platform has them: what name the driver takes for a
// device, which line settings the platform can do, which ports there are, and
// why one could not be opened. Platform code, one file per platform
// (port_posix.cpp, port_win32.cpp).
#pragma once

#include <string>
#include <vector>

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

// After the driver failed to open the port: why (no such device, no
// permission, in use by another program, the line settings refused), and
// the fix, as one sentence.
std::string WhyNotOpened(const std::string &given, const std::string &driverName,
                         const LineSettings &line);

}  // namespace vidid::cli
