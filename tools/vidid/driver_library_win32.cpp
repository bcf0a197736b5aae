#include <windows.h>

#include <type_traits>

#include "driver_library.h"
#include "tavren.h"

namespace vidid::cli {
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

bool LoadDriver(const std::string &path, DriverLibrary &library, std::string &error) {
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
    library.handle = module;
    library.nuvMain = nuvMain;
    // The driver logs through the err of the TAVREN.dll it imports; by bare
    // name the loader hands out that very module, which the driver keeps
    // loaded. A host's own TAVREN.dll without a sink leaves this null.
    library.setLogSink = nullptr;
    if (const HMODULE host = ::GetModuleHandleA("TAVREN.dll"); host != nullptr) {
        library.setLogSink = Find<SetLogSinkFunction>(host, "TavrenSetSink");
    }
    library.setTraceSink = Find<NuvSetTraceSinkFunction>(module, "NuvSetTraceSink");
    return true;
}

void UnloadDriver(DriverLibrary &library) {
    if (library.handle != nullptr) ::FreeLibrary(static_cast<HMODULE>(library.handle));
    library = DriverLibrary{};
}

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

const char *DriverSearchHelp() { return "VIDID.DLL beside vidid.exe"; }

bool IsFile(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

const char *PortHelp() {
    return "  --port P          the serial port: COM1, COM2, \\\\.\\COM10; at most 11 characters\n";
}

const char *PortExamples() { return "COM1 or \\\\.\\COM10"; }

std::string LongPortAdvice(const std::string &) {
    return "give the port's name, as COM3 or \\\\.\\COM12";
}

}  // namespace vidid::cli
