// The driver as a host reaches it: a library loaded at run time and found by
// its exported names, never linked in. Loading is platform code and lives in
// one file per platform (driver_library_posix.cpp).
#pragma once

#include <string>

#include "vidid/nuv.h"

namespace vidid::cli {

using SetLogSinkFunction = void (*)(NuvLogSink sink);

struct DriverLibrary {
    void *handle = nullptr;
    NuvMainFunction nuvMain = nullptr;
    SetLogSinkFunction setLogSink = nullptr;         // null where the driver imports the host's err
    NuvSetTraceSinkFunction setTraceSink = nullptr;  // null in builds without the line trace
};

// Loads the library and finds its entry points; false with a one-line reason.
bool LoadDriver(const std::string &path, DriverLibrary &library, std::string &error);
void UnloadDriver(DriverLibrary &library);

// The library's file name on this platform, and the directory of the running
// program ("" when it cannot be told): the first place the library is looked for.
const char *DriverFileName();
std::string ProgramDirectory();
bool IsFile(const std::string &path);

}  // namespace vidid::cli
