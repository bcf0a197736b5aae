// SPDX-License-Identifier: MIT
// What the Linux files of ports share: rates, device names, holders, state.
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

#include "os/port_posix.h"
#include "platform/posix_device_name.h"

namespace vidid::cli::posix_port {
namespace {

constexpr RateRow kRates[] = {
    {50, B50},     {75, B75},     {110, B110},     {134, B134},
    {150, B150},   {200, B200},   {300, B300},     {600, B600},
    {1200, B1200}, {1800, B1800}, {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600},
};

std::string CommandOf(long pid) {
    const std::string command = ReadLine("/proc/" + std::to_string(pid) + "/comm");
    return command.empty() ? "?" : command;
}

bool IsNumber(const char *text) {
    return *text != '\0' && std::all_of(text, text + std::strlen(text), [](char c) {
        return c >= '0' && c <= '9';
    });
}

}  // namespace

const RateRow *RowOf(std::uint32_t rate) {
    const RateRow *row = std::find_if(std::begin(kRates), std::end(kRates),
                                      [rate](const RateRow &r) { return r.rate == rate; });
    return row != std::end(kRates) ? row : nullptr;
}

// The device the driver opens for a name, by its own mapping; "" for a name
// it cannot map (longer than any path).
std::string DevicePath(const std::string &name) {
    char path[platform::kDevicePathBytes];
    return platform::DevicePath(name.c_str(), path, sizeof path) ? std::string(path)
                                                                   : std::string();
}

std::string ShellWord(const std::string &text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::strchr("/._+:@%-,=", c) != nullptr;
    });
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string ReadLine(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string Basename(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RealPath(const std::string &path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string HoldersText(const std::vector<Holder> &holders) {
    std::string text;
    for (const Holder &holder : holders) {
        if (!text.empty()) text += ", ";
        text += std::to_string(holder.pid) + " (" + holder.command + ")";
    }
    return text;
}

// Every other process with the device open, by the descriptors /proc shows.
Holders OpenBy(const struct stat &device) {
    Holders holders;
    DIR *processes = ::opendir("/proc");
    if (processes == nullptr) {
        holders.hidden = true;
        return holders;
    }
    const long self = static_cast<long>(::getpid());
    while (const dirent *entry = ::readdir(processes)) {
        if (!IsNumber(entry->d_name)) continue;
        const long pid = std::strtol(entry->d_name, nullptr, 10);
        if (pid == self) continue;
        const std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR *descriptors = ::opendir(fds.c_str());
        if (descriptors == nullptr) {
            holders.hidden = holders.hidden || errno == EACCES;
            continue;
        }
        while (const dirent *fd = ::readdir(descriptors)) {
            struct stat target {};
            if (!IsNumber(fd->d_name) || ::stat((fds + "/" + fd->d_name).c_str(), &target) != 0)
                continue;
            if (target.st_dev == device.st_dev && target.st_ino == device.st_ino) {
                holders.found.push_back({pid, CommandOf(pid)});
                break;
            }
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    std::sort(holders.found.begin(), holders.found.end(),
              [](const Holder &a, const Holder &b) { return a.pid < b.pid; });
    return holders;
}

// The processes whose flock is on the device: /proc/locks shows them to
// every user, as "1: FLOCK  ADVISORY  WRITE 1234 00:1b:9 0 EOF".
std::vector<Holder> LockedBy(const struct stat &device) {
    std::vector<Holder> holders;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        char kind[16] = {};
        long pid = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        if (line.find("->") != std::string::npos ||
            std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor,
                        &inode) != 5) {
            continue;
        }
        if (std::string_view(kind) == "FLOCK" && major == ::major(device.st_dev) &&
            minor == ::minor(device.st_dev) && inode == device.st_ino &&
            pid != static_cast<long>(::getpid())) {
            holders.push_back({pid, CommandOf(pid)});
        }
    }
    return holders;
}

bool HoldsPtyMaster(long pid, const std::string &number) {
    const std::string process = "/proc/" + std::to_string(pid);
    DIR *descriptors = ::opendir((process + "/fd").c_str());
    if (descriptors == nullptr) return false;
    bool holds = false;
    for (const dirent *fd = ::readdir(descriptors); fd != nullptr && !holds;
         fd = ::readdir(descriptors)) {
        char target[PATH_MAX] = {};
        const std::string link = process + "/fd/" + fd->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        const std::string_view name(target, length > 0 ? static_cast<std::size_t>(length) : 0U);
        if (!IsNumber(fd->d_name) || (name != "/dev/ptmx" && name != "/dev/pts/ptmx")) continue;
        // "tty-index:\t3" in the descriptor's fdinfo names the pty it serves.
        std::ifstream info(process + "/fdinfo/" + fd->d_name);
        std::string line;
        bool said = false;
        while (!holds && std::getline(info, line)) {
            if (!line.starts_with("tty-index:")) continue;
            said = true;
            const std::size_t digits = line.find_first_not_of(" \t", 10);
            holds = digits != std::string::npos && line.substr(digits) == number;
        }
        holds = holds || !said;
    }
    ::closedir(descriptors);
    return holds;
}

std::string ModeText(const struct stat &status) {
    std::string text = S_ISCHR(status.st_mode) ? "c" : S_ISREG(status.st_mode) ? "-" : "?";
    constexpr mode_t kBits[] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    for (std::size_t i = 0; i < std::size(kBits); ++i) {
        text += (status.st_mode & kBits[i]) != 0 ? "rwx"[i % 3] : '-';
    }
    return text;
}

std::string UserName(uid_t uid) {
    const passwd *user = ::getpwuid(uid);
    return user != nullptr ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group *entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

bool IsPty(const struct stat &device) {
    const unsigned major = ::major(device.st_rdev);
    return S_ISCHR(device.st_mode) && (major == 3 || (major >= 136 && major <= 143));
}

// The state of a device without opening it: missing, no permission, locked
// by a program, or free; and the others who have it open.
void Assess(const std::string &path, PortInfo &info) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0) {
        info.state = "missing: no " + path;
        return;
    }
    if (!S_ISCHR(device.st_mode)) {
        info.state = "not a serial device";
        return;
    }
    const Holders open = OpenBy(device);
    info.users = HoldersText(open.found);
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        info.state = "no permission (" + ModeText(device) + " " + UserName(device.st_uid) + ":" +
                     GroupName(device.st_gid) + ")";
        return;
    }
    if (const std::vector<Holder> locked = LockedBy(device); !locked.empty()) {
        info.state = "in use by " + HoldersText(locked);
        return;
    }
    info.openable = true;
    info.state = "free";
}

}  // namespace vidid::cli::posix_port
