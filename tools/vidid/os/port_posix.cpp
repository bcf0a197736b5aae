// Ports on Linux: device names as the driver maps them (by the driver's own
// source file for it, src/platform/posix_device_name.cpp), the serial ports of
// sysfs, and who holds a device, from /proc. Nothing here opens a port but the
// check after a failed open: an open raises DTR and RTS, which some devices
// take as a reset.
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

#include "os/port.h"
#include "platform/posix_device_name.h"

namespace vidid::cli {
namespace {

// A port name longer than this does not fit the driver's records.
constexpr std::size_t kMaxPortName = sizeof(ColdStartParams{}.portName) - 1;

// The rates termios can set that fit the driver's 16-bit baud field, each
// with its speed, as the driver pairs them.
struct RateRow {
    std::uint16_t rate;
    speed_t speed;
};

constexpr RateRow kRates[] = {
    {50, B50},     {75, B75},     {110, B110},     {134, B134},
    {150, B150},   {200, B200},   {300, B300},     {600, B600},
    {1200, B1200}, {1800, B1800}, {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600},
};

const RateRow *RowOf(std::uint32_t rate) {
    const RateRow *row = std::find_if(std::begin(kRates), std::end(kRates),
                                      [rate](const RateRow &r) { return r.rate == rate; });
    return row != std::end(kRates) ? row : nullptr;
}

struct Holder {
    long pid;
    std::string command;
};

// The programs that hold a device, and whether some could not be looked at.
struct Holders {
    std::vector<Holder> found;
    bool hidden = false;
};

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

std::string CommandOf(long pid) {
    const std::string command = ReadLine("/proc/" + std::to_string(pid) + "/comm");
    return command.empty() ? "?" : command;
}

std::string HoldersText(const std::vector<Holder> &holders) {
    std::string text;
    for (const Holder &holder : holders) {
        if (!text.empty()) text += ", ";
        text += std::to_string(holder.pid) + " (" + holder.command + ")";
    }
    return text;
}

bool IsNumber(const char *text) {
    return *text != '\0' && std::all_of(text, text + std::strlen(text), [](char c) {
        return c >= '0' && c <= '9';
    });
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

std::string Missing(const std::string &given, const std::string &path) {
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
            const Holders holders = OpenBy(device);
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
