// SPDX-License-Identifier: MIT
#include <windows.h>

#include <cstdio>

#include "os/driver_library.h"

namespace vidid::cli {
namespace {

// Unzipped, vidid.exe has no TAVREN.dll beside it and the zip's stand-in lies
// in test-stand-in\. The loader looks in a folder named by SetDllDirectory
// after the driver's own, so in a host's folder its real TAVREN.dll is still
// the one taken.
void UseTheStandInWhenNoTavrenLiesBeside(const std::string &folder) {
    if (IsFile(folder + "TAVREN.dll")) return;
    const std::string standIn = folder + "test-stand-in";
    if (!IsFile(standIn + "\\TAVREN.dll")) return;
    if (::SetDllDirectoryA(standIn.c_str()) == 0) {
        std::fprintf(stderr, "vidid: cannot add %s to the DLL search path (error %lu)\n",
                     standIn.c_str(), static_cast<unsigned long>(::GetLastError()));
        return;
    }
    std::fprintf(stderr,
                 "vidid: no TAVREN.dll beside vidid.exe: using the test stand-in "
                 "%s\\TAVREN.dll (not the host's)\n",
                 standIn.c_str());
}

}  // namespace

std::string FindDriver(std::string &tried) {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        tried = "VIDID.DLL beside vidid.exe (its folder is unknown)";
        return {};
    }
    const std::string program(path, length);
    const std::size_t slash = program.find_last_of("\\/");
    const std::string folder =
        slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
    const std::string beside = folder + "VIDID.DLL";
    if (IsFile(beside)) {
        UseTheStandInWhenNoTavrenLiesBeside(folder);
        return beside;
    }
    tried = beside + " beside vidid.exe (no such file)";
    return {};
}

const char *DriverSearchHelp() {
    return "the driver (default: VIDID.DLL beside\n"
           "vidid.exe; with no TAVREN.dll beside it, the\n"
           "zip's test-stand-in\\TAVREN.dll serves)";
}

bool IsFile(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace vidid::cli
