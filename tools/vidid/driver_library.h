// The driver as a host reaches it: a library loaded at run time and found by
// its exported names, never linked in. Loading is platform code and lives in
// one file per platform (driver_library_posix.cpp, driver_library_win32.cpp).
#pragma once

#include <string>

#include "vidid/nuv.h"

namespace vidid::cli {

using SetLogSinkFunction = void (*)(NuvLogSink sink);

struct DriverLibrary {
    void *handle = nullptr;
    NuvMainFunction nuvMain = nullptr;
    // NuvSetLogSink, or on Windows TavrenSetSink of the TAVREN.dll whose err
    // the driver imports; null when neither is there.
    SetLogSinkFunction setLogSink = nullptr;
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

// How the driver takes port names on this platform: the --port lines of the
// help, examples for a usage error, and what to do with a name too long for
// the driver's records.
const char *PortHelp();
const char *PortExamples();
std::string LongPortAdvice(const std::string &port);

}  // namespace vidid::cli
