// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "os/driver_library.h"

namespace vidid::cli {
namespace {

std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string program(path, static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

// A build folder's vidid runs from where it was built; an installed copy never
// takes a build's library, which may be stale or gone.
bool RunsFromItsBuildFolder(const std::string &program) {
    char built[PATH_MAX];
    return !program.empty() && ::realpath(VIDID_BUILD_PROGRAM_DIR, built) != nullptr &&
           program == built;
}

// The file the loader picks for the SONAME, as it found it; "" and why not.
std::string ThroughTheLoader(std::string &why) {
    void *handle = ::dlopen(VIDID_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = ::dlerror();
        why = reason != nullptr ? reason : "not found";
        return {};
    }
    std::string path;
    link_map *map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
        path = map->l_name;
    ::dlclose(handle);
    if (path.empty()) why = "the loader does not tell its path";
    return path;
}

}  // namespace

std::string FindDriver(std::string &tried) {
    const std::string program = ProgramDirectory();
    if (RunsFromItsBuildFolder(program)) {
        if (IsFile(VIDID_BUILD_LIBRARY)) return VIDID_BUILD_LIBRARY;
        tried = std::string(VIDID_BUILD_LIBRARY) + " (this build's; build it)";
        return {};
    }
    std::string why;
    if (std::string path = ThroughTheLoader(why); !path.empty()) return path;
    tried = std::string(VIDID_SONAME) + " through the loader's path (" + why + ")";
    const std::string beside = program + "/" + VIDID_SONAME;
    if (!program.empty() && IsFile(beside)) return beside;
    tried += ", " + (program.empty() ? std::string("beside vidid (its folder is unknown)")
                                     : beside + " beside vidid (no such file)");
    return {};
}

const char *DriverSearchHelp() {
    return "the driver (default: " VIDID_SONAME " through the\n"
           "loader's path, then beside vidid; from its build folder,\n"
           "the build's)";
}

bool IsFile(const std::string &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace vidid::cli
