// SPDX-License-Identifier: MIT
// What the Linux files of ports share (POSIX only): the rates termios can
// set, the device the driver opens for a name, who holds a device, and its
// state as a listing shows it.
#pragma once

#include <sys/stat.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "os/port_list.h"

namespace vidid::cli::posix_port {

// A port name longer than this does not fit the driver's records.
constexpr std::size_t kMaxPortName = sizeof(ColdStartParams{}.portName) - 1;

// A rate termios can set that fits the driver's 16-bit baud field, with its
// speed, as the driver pairs them; null for any other rate.
struct RateRow {
    std::uint16_t rate;
    speed_t speed;
};
const RateRow *RowOf(std::uint32_t rate);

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
std::string DevicePath(const std::string &name);
std::string ShellWord(const std::string &text);  // quoted for a shell where it needs it
std::string ReadLine(const std::string &path);   // the first line of a file, "" when none
std::string Basename(const std::string &path);
std::string RealPath(const std::string &path);    // "" when it does not resolve
std::string HoldersText(const std::vector<Holder> &holders);  // "1234 (minicom), ..."
// Every other process with the device open, by the descriptors /proc shows.
Holders OpenBy(const struct stat &device);
// The processes whose flock is on the device, as /proc/locks shows them to every user.
std::vector<Holder> LockedBy(const struct stat &device);
// True when the process holds the master side of the pty /dev/pts/<number>:
// the far end of the line (a simulator, a terminal), which takes no bytes
// from the driver's side. Where the kernel does not say which pty a master
// serves, any master counts.
bool HoldsPtyMaster(long pid, const std::string &number);
std::string ModeText(const struct stat &status);  // "crw-rw----"
std::string UserName(uid_t uid);
std::string GroupName(gid_t gid);
bool IsPty(const struct stat &device);
// The state of a device without opening it: missing, no permission, locked
// by a program, or free; and the others who have it open.
void Assess(const std::string &path, PortInfo &info);

}  // namespace vidid::cli::posix_port
