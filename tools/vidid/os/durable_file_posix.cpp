// SPDX-License-Identifier: MIT
#include "os/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vidid::cli {
namespace {

std::string Folder(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = write(fd, contents.data(), contents.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool Fail(const std::string &what, const std::string &path, std::string &error) {
    error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool ReplaceFileDurably(const std::string &path, std::string_view contents, std::string &error) {
    // mkstemp makes a name no one else holds, so a link planted in the folder
    // cannot turn the write elsewhere.
    std::string temporary = path + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return Fail("cannot create a file beside", path, error);
    temporary.assign(name.data());
    bool written = fchmod(fd, 0644) == 0 && WriteAll(fd, contents) && fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (!written) {
        unlink(temporary.c_str());
        errno = failure;
        return Fail("cannot write", temporary, error);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameErrno = errno;
        unlink(temporary.c_str());
        errno = renameErrno;
        return Fail("cannot rename " + temporary + " to", path, error);
    }
    // The rename itself lasts only once the folder is on the disk.
    const std::string folder = Folder(path);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return Fail("cannot open the folder", folder, error);
    const bool synced = fsync(dir) == 0;
    const int syncErrno = errno;
    close(dir);
    errno = syncErrno;
    return synced || Fail("cannot flush the folder", folder, error);
}

}  // namespace vidid::cli
