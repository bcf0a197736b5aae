// SPDX-License-Identifier: MIT
// The driver as every host of ours reaches it: the library loaded at run
// time, its entry points found by name, never linked in. The vidid program,
// the end-to-end, reliability and Win32 tests and the benchmarks share it.
// Loading is platform code: driver_posix.cpp, driver_win32.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "vidid/nuv.h"

namespace vidid::host {

using SetLogSinkFunction = void (*)(NuvLogSink sink);

class Driver {
public:
    Driver() = default;
    ~Driver() { Unload(); }
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    // Loads the library and finds its entry points; false with a one-line reason.
    bool Load(const std::string &path, std::string &error);
    // Takes the sinks back from the driver (unless other users of the same
    // library still take its messages through them) and unloads it.
    void Unload(bool takeSinksBack = true);
    bool Loaded() const { return nuvMain_ != nullptr; }

    std::int32_t Call(CallBlock &block) const { return nuvMain_(&block); }
    NuvMainFunction nuvMain() const { return nuvMain_; }
    // NuvSetLogSink, or on Windows TavrenSetSink of the TAVREN.dll whose err
    // the driver imports; null when neither is there.
    SetLogSinkFunction setLogSink() const { return setLogSink_; }
    // Null in builds without the line trace.
    NuvSetTraceSinkFunction setTraceSink() const { return setTraceSink_; }
    // Any symbol the library exports by that name, or null.
    void *Symbol(const char *name) const;

private:
    void *handle_ = nullptr;
    NuvMainFunction nuvMain_ = nullptr;
    SetLogSinkFunction setLogSink_ = nullptr;
    NuvSetTraceSinkFunction setTraceSink_ = nullptr;
};

}  // namespace vidid::host
