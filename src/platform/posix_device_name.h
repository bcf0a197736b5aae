// SPDX-License-Identifier: MIT
// The mapping from the driver's port names to POSIX device paths: what the
// driver opens for each name. It is the one driver source file that tools/
// compile too (vidid's port listing and its diagnosis of a failed open look at
// the device it gives), rather than reaching the driver through the public
// header, so that the driver and vidid cannot drift apart. Keep it so: a pure
// function on characters, with no driver type and no other include of src/.
#pragma once

#include <cstddef>

namespace vidid::platform {

// Enough for any path the kernel takes (PATH_MAX on Linux).
constexpr std::size_t kDevicePathBytes = 4096;

// Windows device names on a POSIX system: a name with a '/' is a path as
// given, NUL is the null device, COMn (n from 1 to 999999, no leading zero) is
// the n-th serial port, /dev/ttyS(n-1), and any other name lives in /dev.
// Writes the path, terminated, to path; false when it does not fit in size
// bytes or name is null. Allocates nothing.
bool DevicePath(const char *name, char *path, std::size_t size);

}  // namespace vidid::platform
