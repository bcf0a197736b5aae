// SPDX-License-Identifier: MIT
#include "driver_channel.h"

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

bool DriverLibrary::Load(const std::string &path, std::string &error) {
    if (!driver_.Load(path, error)) {
        error = "cannot load the driver: " + error;
        return false;
    }
    if (driver_.setLogSink() == nullptr) {
        error = path + " exports no NuvSetLogSink";
        return false;
    }
    driver_.setLogSink()(CountMessage);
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

bool DriverChannel::Start(const std::string &portName, std::uint32_t timeout, std::string &error) {
    if (portName.size() >= sizeof ColdStartParams{}.portName) {
        error = "port name " + portName + " is too long for the driver";
        return false;
    }
    if (channel_.ColdStart(portName, timeout) != NUV_DONE) {
        error = "ColdStart on " + portName + " failed: " + DriverLibrary::FirstMessage();
        return false;
    }
    open_ = true;
    return true;
}

void DriverChannel::Close() {
    if (open_) channel_.Call(NUV_CLOSE_COM);
    open_ = false;
}

int32_t DriverChannel::SingleRead(std::uint32_t db, std::uint32_t word, std::uint16_t &value) {
    std::uint16_t pair[2] = {0, 0};
    const int32_t result = channel_.Read(NUV_SINGLE_READ, db, word, -1, 1, pair);
    value = pair[1];
    return result;
}

int32_t DriverChannel::BlockRead(std::uint32_t db, std::uint32_t word,
                                 std::span<std::uint16_t> words) {
    return channel_.Read(NUV_BLOCK_READ, db, word, -1, static_cast<std::int32_t>(words.size()),
                         words.data());
}

}  // namespace vidid::bench
