// SPDX-License-Identifier: MIT
// Files of the POSIX backend. Apart from the port code, so that the unit
// tests, whose files are real, use it too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace vidid::platform {

std::FILE *OpenRegularFile(const char *name) {
    // O_NONBLOCK: a FIFO of that name must not hold the open until a writer
    // comes. On a regular file it changes nothing.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE *file = ::fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace vidid::platform
