// SPDX-License-Identifier: MIT
#include <windows.h>

#include <type_traits>

#include "driver.h"
#include "tavren.h"

namespace vidid::host {
namespace {

static_assert(std::is_same_v<TavrenSink, NuvLogSink>,
              "TAVREN.dll's sink takes the driver's messages as the log sink does");

std::string ErrorText(DWORD code) {
    char text[256] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         0, text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return "error " + std::to_string(code) + (reason.empty() ? "" : ": " + reason);
}

template <typename Function>
Function Find(HMODULE module, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(::GetProcAddress(module, name)));
}

}  // namespace

bool Driver::Load(const std::string &path, std::string &error) {
    Unload();
    // The altered search path needs a full path; it lets the loader find the
    // TAVREN.dll beside the driver rather than beside the program.
    char full[MAX_PATH];
    const DWORD length = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) {
        error = "cannot load " + path + ": the path is too long";
        return false;
    }
    const HMODULE module = ::LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        const DWORD code = ::GetLastError();
        error = "cannot load " + path + " (" + ErrorText(code) + ")";
        if (code == ERROR_MOD_NOT_FOUND) error += "; TAVREN.dll must lie beside it";
        return false;
    }
    const auto nuvMain = Find<NuvMainFunction>(module, "NuvMain");
    if (nuvMain == nullptr) {
        error = path + " exports no NuvMain; it is not the driver";
        ::FreeLibrary(module);
        return false;
    }
    handle_ = module;
    nuvMain_ = nuvMain;
    // The driver logs through the err of the TAVREN.dll it imports; by bare
    // name the loader hands out that very module, which the driver keeps
    // loaded. A host's own TAVREN.dll without a sink leaves this null.
    if (const HMODULE host = ::GetModuleHandleA("TAVREN.dll"); host != nullptr) {
        setLogSink_ = Find<SetLogSinkFunction>(host, "TavrenSetSink");
    }
    setTraceSink_ = Find<NuvSetTraceSinkFunction>(module, "NuvSetTraceSink");
    return true;
}

void *Driver::Symbol(const char *name) const {
    return handle_ != nullptr ? Find<void *>(static_cast<HMODULE>(handle_), name) : nullptr;
}

void Driver::Unload(bool takeSinksBack) {
    if (handle_ == nullptr) return;
    if (takeSinksBack && setLogSink_ != nullptr) setLogSink_(nullptr);
    if (takeSinksBack && setTraceSink_ != nullptr) setTraceSink_(nullptr);
    ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
    nuvMain_ = nullptr;
    setLogSink_ = nullptr;
    setTraceSink_ = nullptr;
}

}  // namespace vidid::host
