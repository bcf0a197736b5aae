#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver_library.h"

namespace vidid::cli {

bool LoadDriver(const std::string &path, DriverLibrary &library, std::string &error) {
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = ::dlerror();
        error = reason != nullptr ? reason : "cannot load " + path;
        return false;
    }
    const auto nuvMain = reinterpret_cast<NuvMainFunction>(::dlsym(handle, "NuvMain"));
    if (nuvMain == nullptr) {
        error = path + " exports no NuvMain; it is not the driver";
        ::dlclose(handle);
        return false;
    }
    library.handle = handle;
    library.nuvMain = nuvMain;
    library.setLogSink = reinterpret_cast<SetLogSinkFunction>(::dlsym(handle, "NuvSetLogSink"));
    library.setTraceSink =
        reinterpret_cast<NuvSetTraceSinkFunction>(::dlsym(handle, "NuvSetTraceSink"));
    return true;
}

void UnloadDriver(DriverLibrary &library) {
    if (library.handle != nullptr) ::dlclose(library.handle);
    library = DriverLibrary{};
}

const char *DriverFileName() {
    return "libvidid.so";
}

std::string ProgramDirectory() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    std::string program(path, static_cast<std::size_t>(length));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

bool IsFile(const std::string &path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

const char *PortHelp() {
    return "  --port P          the serial device: ttyS0, COM1 (/dev/ttyS0), ./line; at most\n"
           "                    11 characters (make a link to a longer path)\n";
}

const char *PortExamples() { return "ttyS0, COM1 or ./line"; }

std::string LongPortAdvice(const std::string &port) {
    return "give a short name or a link to it (ln -s " + port + " ./line)";
}

}  // namespace vidid::cli
