#include <windows.h>

#include "os/driver_library.h"

namespace vidid::cli {

std::string FindDriver(std::string &tried) {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        tried = "VIDID.DLL beside vidid.exe (its folder is unknown)";
        return {};
    }
    const std::string program(path, length);
    const std::size_t slash = program.find_last_of("\\/");
    const std::string beside =
        (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + "VIDID.DLL";
    if (IsFile(beside)) return beside;
    tried = beside + " beside vidid.exe (no such file)";
    return {};
}

const char *DriverSearchHelp() { return "the driver (default: VIDID.DLL beside vidid.exe)"; }

bool IsFile(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace vidid::cli
