// SPDX-License-Identifier: MIT
// The serial ports of Linux, from sysfs, and what a listing shows of each:
// driver, USB adapter, latency timer, state and holders. Nothing is opened.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "os/port_list.h"
#include "os/port_names.h"
#include "os/port_posix.h"

namespace vidid::cli {
namespace {

using namespace posix_port;

std::string SysfsRoot() {
    // Another root lets the tests show the listing a machine with adapters has.
    const char *root = std::getenv("VIDID_SYSFS");
    return root != nullptr && *root != '\0' ? root : "/sys";
}

// The kernel driver of a tty's device; the serial core's own "port" and
// "ctrl" devices stand between a UART and its driver.
std::string DriverOf(std::string device) {
    for (int level = 0; level < 4 && !device.empty(); ++level) {
        const std::string subsystem = Basename(RealPath(device + "/subsystem"));
        const std::string driver = Basename(RealPath(device + "/driver"));
        if (subsystem != "serial-base" && !driver.empty()) return driver;
        device = device.substr(0, device.rfind('/'));
    }
    return {};
}

// Vendor and product of the USB device above the tty, if it hangs on USB.
void UsbOf(std::string device, PortInfo &info) {
    for (int level = 0; level < 4 && !device.empty(); ++level) {
        const std::string vendor = ReadLine(device + "/idVendor");
        if (!vendor.empty()) {
            info.usb = vendor + ":" + ReadLine(device + "/idProduct");
            const std::string maker = ReadLine(device + "/manufacturer");
            const std::string product = ReadLine(device + "/product");
            info.description = maker + (maker.empty() || product.empty() ? "" : " ") + product;
            return;
        }
        device = device.substr(0, device.rfind('/'));
    }
}

// The latency timer of a USB adapter whose driver has one (ftdi_sio): an
// attribute of the tty's device, the one /sys/bus/usb-serial/devices lists.
std::string LatencyOf(const std::string &device) {
    const std::string timer = ReadLine(device + "/latency_timer");
    const bool digits = !timer.empty() && timer.size() <= 3 &&
                        std::all_of(timer.begin(), timer.end(), [](char c) {
                            return c >= '0' && c <= '9';
                        });
    return digits ? std::to_string(std::stoul(timer)) : std::string();
}

// A UART that the kernel reserved a name for but found no hardware behind.
bool EmptyUart(const std::string &tty) {
    const std::string type = ReadLine(tty + "/type");
    return !type.empty() && type == "0";
}

// ttyS2 before ttyS10; then by name.
bool NameOrder(const std::string &a, const std::string &b) {
    const std::size_t aDigits = a.find_last_not_of("0123456789") + 1;
    const std::size_t bDigits = b.find_last_not_of("0123456789") + 1;
    if (a.compare(0, aDigits, b, 0, bDigits) != 0 || aDigits == a.size() || bDigits == b.size()) {
        return a < b;
    }
    return std::stoul(a.substr(aDigits)) < std::stoul(b.substr(bDigits));
}

}  // namespace

std::vector<PortInfo> ListPorts(std::string &error) {
    const std::string classDir = SysfsRoot() + "/class/tty";
    std::vector<std::string> names;
    DIR *ttys = ::opendir(classDir.c_str());
    if (ttys == nullptr) {
        error = "cannot read " + classDir + ": " + std::strerror(errno);
        return {};
    }
    while (const dirent *entry = ::readdir(ttys)) {
        const std::string tty = classDir + "/" + entry->d_name;
        // Consoles, virtual terminals and ptys have no device behind them.
        struct stat device {};
        if (entry->d_name[0] == '.' || ::stat((tty + "/device").c_str(), &device) != 0 ||
            EmptyUart(tty)) {
            continue;
        }
        names.emplace_back(entry->d_name);
    }
    ::closedir(ttys);
    std::sort(names.begin(), names.end(), NameOrder);
    std::vector<PortInfo> ports;
    for (const std::string &name : names) {
        const std::string device = RealPath(classDir + "/" + name + "/device");
        PortInfo info;
        info.name = name;
        info.device = "/dev/" + name;
        info.driver = DriverOf(device);
        UsbOf(device, info);
        info.latencyMs = LatencyOf(device);
        Assess(info.device, info);
        ports.push_back(std::move(info));
    }
    return ports;
}

PortInfo DescribePort(const std::string &given) {
    PortInfo info;
    info.name = given;
    std::string advice;
    const std::string name = DriverPortName(given, advice);
    if (name.empty()) {
        info.state = "name too long for the driver: make a short link (ln -s)";
        info.device = given;
        return info;
    }
    info.name = name;
    const std::string path = DevicePath(name);
    const std::string real = RealPath(path);
    info.device = real.empty() ? path : real;
    struct stat device {};
    if (::stat(path.c_str(), &device) == 0 && IsPty(device)) {
        info.description = "pseudo-terminal";
    } else if (const std::string tty = Basename(info.device); !tty.empty()) {
        const std::string sysfs = RealPath(SysfsRoot() + "/class/tty/" + tty + "/device");
        if (!sysfs.empty()) {
            info.driver = DriverOf(sysfs);
            UsbOf(sysfs, info);
            info.latencyMs = LatencyOf(sysfs);
        }
    }
    Assess(path, info);
    return info;
}

}  // namespace vidid::cli
