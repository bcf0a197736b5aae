#include "driver_channel.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace vidid::bench {
namespace {

std::atomic<std::uint32_t> messages{0};
std::mutex firstMutex;
std::string first;

// Channels of the scale run log from their own threads.
void CountMessage(std::int32_t, const char *text) {
    if (messages.fetch_add(1, std::memory_order_relaxed) == 0) {
        const std::lock_guard<std::mutex> lock(firstMutex);
        first = text;
    }
}

}  // namespace

DriverLibrary::~DriverLibrary() {
    if (setLogSink_ != nullptr) setLogSink_(nullptr);
    if (handle_ != nullptr) ::dlclose(handle_);
}

bool DriverLibrary::Load(const std::string &path, std::string &error) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error = std::string("cannot load the driver: ") + ::dlerror();
        return false;
    }
    nuvMain_ = reinterpret_cast<NuvMainFunction>(::dlsym(handle_, "NuvMain"));
    setLogSink_ = reinterpret_cast<NuvSetLogSinkFunction>(::dlsym(handle_, "NuvSetLogSink"));
    if (nuvMain_ == nullptr || setLogSink_ == nullptr) {
        error = path + " exports no NuvMain or NuvSetLogSink";
        return false;
    }
    setLogSink_(CountMessage);
    return true;
}

std::uint32_t DriverLibrary::Messages() { return messages.load(std::memory_order_relaxed); }

std::string DriverLibrary::FirstMessage() {
    const std::lock_guard<std::mutex> lock(firstMutex);
    return first;
}

void DriverLibrary::ClearMessages() {
    const std::lock_guard<std::mutex> lock(firstMutex);
    messages.store(0, std::memory_order_relaxed);
    first.clear();
}

int32_t DriverChannel::Call(std::uint32_t operation, void *params) {
    CallBlock block{};
    block.context = context_;
    block.operation = operation;
    block.channel = channel_;
    block.params = params;
    return library_.Call(block);
}

bool DriverChannel::Start(const std::string &portName, std::uint32_t timeout, std::string &error) {
    ColdStartParams params{};
    if (portName.size() >= sizeof params.portName) {
        error = "port name " + portName + " is too long for the driver";
        return false;
    }
    std::memcpy(params.portName, portName.c_str(), portName.size());
    params.openNow = 1;
    params.timeout = timeout;
    params.lineSettings = {9600, 8, 2, 2};  // 8E2, stop-bit and parity codes of the host
    if (Call(NUV_COLD_START, &params) != NUV_DONE) {
        error = "ColdStart on " + portName + " failed: " + DriverLibrary::FirstMessage();
        return false;
    }
    open_ = true;
    return true;
}

void DriverChannel::Close() {
    if (open_) Call(NUV_CLOSE_COM, nullptr);
    open_ = false;
}

int32_t DriverChannel::SingleRead(std::uint32_t db, std::uint32_t word, std::uint16_t &value) {
    std::uint16_t pair[2] = {0, 0};
    ReadRequest request{};
    request.dbNumber = db;
    request.wordNumber = word;
    request.bitNumber = -1;
    request.values = pair;
    const int32_t result = Call(NUV_SINGLE_READ, &request);
    value = pair[1];
    return result;
}

int32_t DriverChannel::BlockRead(std::uint32_t db, std::uint32_t word,
                                 std::span<std::uint16_t> words) {
    ReadRequest request{};
    request.dbNumber = db;
    request.wordNumber = word;
    request.bitNumber = -1;
    request.wordCount = static_cast<std::int32_t>(words.size());
    request.values = words.data();
    return Call(NUV_BLOCK_READ, &request);
}

}  // namespace vidid::bench
