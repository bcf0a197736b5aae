// Ports on Windows: the names the system gives them, the COM ports it lists
// under HARDWARE\DEVICEMAP\SERIALCOMM, and what an open of one says. Windows
// tells whether a port is free only to an open, so ports opens each for a
// moment.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "os/port.h"

namespace vidid::cli {
namespace {

constexpr std::size_t kMaxPortName = sizeof(ColdStartParams{}.portName) - 1;
constexpr std::string_view kDevicePrefix = "\\\\.\\";

// COM1 to COM9 open by their names; the system knows the others only in the
// device form \\.\COM10.
unsigned ComNumber(std::string_view name) {
    if (name.size() < 4 || name.size() > 6 || name.substr(0, 3) != "COM") return 0;
    unsigned number = 0;
    for (const char c : name.substr(3)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    return number;
}

std::string NameToPass(const std::string &com) {
    return ComNumber(com) >= 10 ? std::string(kDevicePrefix) + com : com;
}

struct Probe {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
};

// Opens the port as the driver does: read and write, shared with nobody.
Probe Open(const std::string &name) {
    Probe probe;
    probe.handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (probe.handle == INVALID_HANDLE_VALUE) probe.error = ::GetLastError();
    return probe;
}

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The driver behind a SERIALCOMM entry, from its device name: \Device\Serial0
// is the system's own, \Device\VCP0 an FTDI adapter, \Device\Silabser0 a
// Silicon Labs one.
std::string KindOf(const std::string &device) {
    std::string kind = device.substr(device.rfind('\\') + 1);
    while (!kind.empty() && kind.back() >= '0' && kind.back() <= '9') kind.pop_back();
    return kind;
}

std::string StateOf(const std::string &name, bool &openable) {
    const Probe probe = Open(name);
    openable = probe.handle != INVALID_HANDLE_VALUE;
    if (openable) {
        ::CloseHandle(probe.handle);
        return "free";
    }
    if (probe.error == ERROR_ACCESS_DENIED) return "in use by another program";
    if (Missing(probe.error)) return "missing: the system has no such port now";
    return "cannot be opened (error " + std::to_string(probe.error) + ")";
}

}  // namespace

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

std::vector<PortInfo> ListPorts(std::string &error) {
    HKEY key = nullptr;
    const LONG opened = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                        KEY_QUERY_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND) return {};  // no serial port at all
    if (opened != ERROR_SUCCESS) {
        error = "cannot read the registry's list of COM ports (error " + std::to_string(opened) +
                ")";
        return {};
    }
    std::vector<PortInfo> ports;
    for (DWORD index = 0;; ++index) {
        char device[256];
        BYTE com[64] = {};
        DWORD deviceLength = sizeof device;
        DWORD comLength = sizeof com - 1;
        DWORD type = 0;
        const LONG got =
            ::RegEnumValueA(key, index, device, &deviceLength, nullptr, &type, com, &comLength);
        if (got == ERROR_NO_MORE_ITEMS) break;
        if (got != ERROR_SUCCESS || type != REG_SZ) continue;
        PortInfo info;
        const std::string name(reinterpret_cast<const char *>(com));
        info.name = NameToPass(name);
        info.device = std::string(device, deviceLength);
        info.driver = KindOf(info.device);
        info.state = StateOf(info.name, info.openable);
        ports.push_back(std::move(info));
    }
    ::RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const PortInfo &a, const PortInfo &b) {
        const unsigned left = ComNumber(a.name.substr(a.name.rfind('\\') + 1));
        const unsigned right = ComNumber(b.name.substr(b.name.rfind('\\') + 1));
        return left != right ? left < right : a.name < b.name;
    });
    return ports;
}

PortInfo DescribePort(const std::string &given) {
    PortInfo info;
    std::string advice;
    info.name = DriverPortName(given, advice);
    info.device = given;
    if (info.name.empty()) {
        info.name = given;
        info.state = "name too long for the driver";
        return info;
    }
    info.state = StateOf(info.name, info.openable);
    return info;
}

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

}  // namespace vidid::cli
