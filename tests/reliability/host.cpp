#include "host.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace vidid::reliability {

Driver::~Driver() {
    if (setLogSink != nullptr) setLogSink(nullptr);
    if (library_ != nullptr) ::dlclose(library_);
}

std::string Driver::Load(const char *path) {
    library_ = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return ::dlerror();
    nuvMain = reinterpret_cast<NuvMainFunction>(::dlsym(library_, "NuvMain"));
    setLogSink = reinterpret_cast<NuvSetLogSinkFunction>(::dlsym(library_, "NuvSetLogSink"));
    if (nuvMain == nullptr || setLogSink == nullptr) return "NuvMain or NuvSetLogSink missing";
    return {};
}

WorkingFolder::WorkingFolder(const char *tag) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / (std::string(tag) + "-XXXXXX")).string();
    if (error || ::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) return;
    previous_ = here.string();
    path_ = pattern;
}

WorkingFolder::~WorkingFolder() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::current_path(previous_, error);
    std::filesystem::remove_all(path_, error);
}

bool WorkingFolder::Link(const std::string &name, const std::string &target) const {
    std::error_code error;
    std::filesystem::remove(name, error);
    std::filesystem::create_symlink(target, name, error);
    return !error;
}

std::int32_t Channel::Call(std::uint32_t operation, void *params) {
    CallBlock block{};
    block.context = context_.data();
    block.operation = operation;
    block.channel = number_;
    block.params = params;
    return nuvMain_(&block);
}

std::int32_t Channel::ColdStart(const std::string &port, std::uint32_t timeout) {
    ColdStartParams params{};
    std::strncpy(params.portName, port.c_str(), sizeof params.portName - 1);
    params.openNow = 1;
    params.timeout = timeout;
    params.lineSettings = {9600, 8, 2, 2};
    return Call(NUV_COLD_START, &params);
}

std::int32_t Channel::ChangePort(const std::string &port) {
    ChangeParams params{};
    std::strncpy(params.portName, port.c_str(), sizeof params.portName - 1);
    return Call(NUV_CHANGE_NUV_PARAMS, &params);
}

std::int32_t Channel::Read(std::uint32_t operation, std::uint32_t db, std::uint32_t word,
                           std::int32_t bit, std::int32_t count, std::uint16_t *values) {
    ReadRequest request{};
    request.dbNumber = db;
    request.wordNumber = word;
    request.bitNumber = bit;
    request.wordCount = count;
    request.values = values;
    return Call(operation, &request);
}

std::int32_t Channel::Write(std::uint32_t db, std::uint32_t word, std::int32_t bit,
                            std::uint16_t value) {
    std::uint16_t values[2] = {0, value};
    WriteRequest request{};
    request.dbNumber = db;
    request.wordNumber = word;
    request.bitNumber = bit;
    request.values = values;
    return Call(NUV_SINGLE_WRITE, &request);
}

}  // namespace vidid::reliability
