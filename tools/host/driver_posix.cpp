// SPDX-License-Identifier: MIT
#include <dlfcn.h>

#include "driver.h"

namespace vidid::host {

bool Driver::Load(const std::string &path, std::string &error) {
    Unload();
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
    handle_ = handle;
    nuvMain_ = nuvMain;
    setLogSink_ = reinterpret_cast<SetLogSinkFunction>(::dlsym(handle, "NuvSetLogSink"));
    setTraceSink_ = reinterpret_cast<NuvSetTraceSinkFunction>(::dlsym(handle, "NuvSetTraceSink"));
    return true;
}

void *Driver::Symbol(const char *name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

void Driver::Unload(bool takeSinksBack) {
    if (handle_ == nullptr) return;
    if (takeSinksBack && setLogSink_ != nullptr) setLogSink_(nullptr);
    if (takeSinksBack && setTraceSink_ != nullptr) setTraceSink_(nullptr);
    ::dlclose(handle_);
    handle_ = nullptr;
    nuvMain_ = nullptr;
    setLogSink_ = nullptr;
    setTraceSink_ = nullptr;
}

}  // namespace vidid::host
