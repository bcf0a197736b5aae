// SPDX-License-Identifier: MIT
// The COM ports Windows lists under HARDWARE\DEVICEMAP\SERIALCOMM. Windows
// tells whether a port is free only to an open, so each is opened for a moment.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/port_list.h"
#include "os/port_names.h"
#include "os/port_win32.h"

namespace vidid::cli {
namespace {

using namespace win32_port;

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

}  // namespace vidid::cli
