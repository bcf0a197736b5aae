// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include "os/descriptors.h"

namespace vidid::cli {
namespace {

// Without /proc, each number up to the limit is asked; a limit beyond this
// is asked this far.
constexpr std::uint64_t kMostAsked = 65536;

}  // namespace

Descriptors CountDescriptors() {
    Descriptors descriptors;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) descriptors.limit = limit.rlim_cur;
    if (DIR *folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        while (const dirent *entry = ::readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            // The folder's own descriptor is no descriptor of the process's.
            if (std::atoi(entry->d_name) != own) ++descriptors.open;
        }
        ::closedir(folder);
        return descriptors;
    }
    for (std::uint64_t fd = 0; fd < std::min(descriptors.limit, kMostAsked); ++fd) {
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++descriptors.open;
    }
    return descriptors;
}

}  // namespace vidid::cli
