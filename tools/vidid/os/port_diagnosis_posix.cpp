// SPDX-License-Identifier: MIT
// Why a port did not open on Linux, and the fix. The one place that opens a
// port of its own: after the driver failed to, so that the reason is the
// system's (an open raises DTR and RTS, which some devices take as a reset).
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

#include "os/port_diagnosis.h"
#include "os/port_names.h"
#include "os/port_posix.h"

namespace vidid::cli {
namespace {

using namespace posix_port;

// True when the group database lists the user in the group, whether or not
// this login has it yet.
bool ListedInGroup(uid_t uid, gid_t gid) {
    const passwd *user = ::getpwuid(uid);
    if (user == nullptr) return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0) return false;
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Whether this process runs with the group already.
bool HasGroup(gid_t gid) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0U);
    if (count > 0 && ::getgroups(count, groups.data()) < 0) return false;
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Who may open the device, and how this user gets to.
std::string PermissionFix(const std::string &path, const struct stat &device) {
    const uid_t self = ::geteuid();
    const std::string owner = UserName(device.st_uid);
    const std::string groupName = GroupName(device.st_gid);
    const std::string user = UserName(self);
    const std::string facts = "permission denied on " + path + " (" + ModeText(device) + " " +
                              owner + ":" + groupName + ")";
    const bool groupMayUse = (device.st_mode & S_IRGRP) != 0 && (device.st_mode & S_IWGRP) != 0;
    if (groupMayUse && HasGroup(device.st_gid)) {
        return facts + ": " + user + " is in the group '" + groupName +
               "', yet the system refuses (a security module, or a folder on the way that this "
               "user may not enter)";
    }
    if (groupMayUse && ListedInGroup(self, device.st_gid)) {
        return facts + ": " + user + " is in the group '" + groupName +
               "', but this login is not yet; log out and in again (or run: newgrp " + groupName +
               ")";
    }
    if (groupMayUse) {
        return facts + ": join the group '" + groupName + "' that may use it: sudo usermod -aG " +
               groupName + " " + user + ", then log out and in again";
    }
    if (device.st_uid == self) {
        return facts + ": not even its owner may read and write it; chmod u+rw " + ShellWord(path);
    }
    return facts + ": only " + owner +
           " may use it; give it to the dialout group (a udev rule with GROUP=\"dialout\", "
           "MODE=\"0660\"), or ask the administrator";
}

std::string InUse(const std::string &path, const std::vector<Holder> &holders, bool hidden) {
    if (holders.empty()) {
        return std::string("another program holds ") + path +
               (hidden ? ", which this user cannot see (sudo fuser -v " + ShellWord(path) +
                             " shows it)"
                       : " (no program with it open can be seen)") +
               "; end that program, then run again";
    }
    return path + " is in use by " + HoldersText(holders) + ": end " +
           (holders.size() > 1 ? "those programs" : "that program") + ", then run again";
}

// For a name like pts/3: the driver, and so vidid, take a name with a '/' as
// a path from the working folder, never from /dev. The form that names the
// device in /dev, when there is one of that name or the name is a pty's.
std::string DevForm(const std::string &given) {
    if (given.find('/') == std::string::npos || given.starts_with("/") ||
        given.starts_with("./") || given.starts_with("../")) {
        return {};
    }
    const std::string device = "/dev/" + given;
    struct stat there {};
    const bool exists = ::stat(device.c_str(), &there) == 0;
    if (!exists && !given.starts_with("pts/")) return {};
    const std::string form =
        device.size() <= kMaxPortName
            ? "give --port " + device
            : "longer than the " + std::to_string(kMaxPortName) +
                  " characters the driver takes, make a short link: ln -s " + ShellWord(device) +
                  " ./line, then --port ./line";
    return "there is no " + given + " in the working folder (a name with a '/' is a path from "
           "there); for " + device + ", " + form +
           (exists ? "" : " (though there is no " + device + " now either)");
}

std::string Missing(const std::string &given, const std::string &path) {
    if (const std::string form = DevForm(given); !form.empty() && given == path) return form;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char target[PATH_MAX] = {};
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        return "'" + given + "' is a link to " +
               (length > 0 ? std::string(target, static_cast<std::size_t>(length))
                           : std::string("a device")) +
               ", which does not exist; make the link again to the port";
    }
    return "there is no device " + path +
           "; check the name ('vidid ports' lists the serial ports; a USB adapter appears as "
           "ttyUSB0 or ttyACM0 once it is plugged in)";
}

// Sets the line as the driver would and restores it; the reason when the port refuses.
std::string LineTried(int fd, const LineSettings &line) {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return {};
    termios wanted = saved;
    ::cfmakeraw(&wanted);
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    constexpr tcflag_t kParities[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                      PARENB | CMSPAR};
    wanted.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    wanted.c_cflag |= CLOCAL | CREAD | kSizes[(line.dataBits - 5U) & 3U] |
                      kParities[line.parity < 5 ? line.parity : 0];
    if (line.stopBits == 2) wanted.c_cflag |= CSTOPB;
    if (const RateRow *row = RowOf(line.baud)) {
        ::cfsetispeed(&wanted, row->speed);
        ::cfsetospeed(&wanted, row->speed);
    }
    std::string refusal;
    if (::tcsetattr(fd, TCSANOW, &wanted) != 0) {
        refusal = "the port refuses the line settings (" + std::to_string(line.baud) + " baud, " +
                  std::to_string(line.dataBits) + " data bits, " + ParityName(line.parity) +
                  " parity, " + StopBitsName(line.stopBits) + " stop bits): " +
                  std::strerror(errno) + "; give settings the device can do";
    }
    ::tcsetattr(fd, TCSANOW, &saved);
    return refusal;
}

}  // namespace

PortSharers SharersOf(const std::string &driverName) {
    const std::string path = DevicePath(driverName);
    struct stat device {};
    if (path.empty() || ::stat(path.c_str(), &device) != 0) return {};
    const std::string real = RealPath(path);
    const std::string shown = real.empty() ? path : real;
    constexpr std::string_view kPts = "/dev/pts/";
    const std::string pty = shown.starts_with(kPts) ? shown.substr(kPts.size()) : std::string();
    const Holders holders = OpenBy(device);
    std::vector<Holder> others;
    for (const Holder &holder : holders.found) {
        if (pty.empty() || !HoldsPtyMaster(holder.pid, pty)) others.push_back(holder);
    }
    PortSharers sharers;
    if (!others.empty()) {
        const bool several = others.size() > 1;
        sharers.seen = HoldersText(others) + (several ? " have " : " has ") + shown +
                       " open too, and " + (several ? "take" : "takes") +
                       " bytes meant for the driver: end " + (several ? "them" : "it") +
                       ", then run again";
    } else if (holders.hidden) {
        sharers.unseen = "(sudo fuser -v " + ShellWord(shown) +
                         " lists the programs of other users that have it open)";
    }
    return sharers;
}

std::string WhyNotOpened(const std::string &given, const std::string &driverName,
                         const LineSettings &line) {
    const std::string path = DevicePath(driverName);
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0) {
        return errno == ENOENT ? Missing(given, path) : path + ": " + std::strerror(errno);
    }
    // The device itself, whatever link led to it: that is what the fix names.
    const std::string real = RealPath(path);
    const std::string shown = real.empty() ? path : real;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM) return PermissionFix(shown, device);
        if (error == EBUSY) {
            Holders holders = OpenBy(device);
            // A user other than root sees only their own descriptors, but every
            // lock: the driver's, or another vidid's, is seen there.
            if (holders.found.empty()) holders.found = LockedBy(device);
            return InUse(shown, holders.found, holders.hidden);
        }
        if (error == ENXIO || error == ENODEV || error == EIO) {
            return shown + " is there, but no port answers behind it (an adapter removed, or a "
                           "ttyS without a UART); 'vidid ports' lists the ports there are";
        }
        return "cannot open " + shown + ": " + std::strerror(error);
    }
    std::string reason;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        reason = InUse(shown, LockedBy(device), false);
    } else if (::isatty(fd) == 1 && !IsPty(device)) {
        reason = LineTried(fd, line);
    }
    ::close(fd);
    if (!reason.empty()) return reason;
    return "the driver could not open " + shown +
           ", though it can be opened now (another program may have held it for a moment); run "
           "again, and see the driver's messages with --driver-log all";
}

}  // namespace vidid::cli
