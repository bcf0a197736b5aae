// The driver as a host has it: libvidid.so loaded at run time, one context
// block per channel, every operation through NuvMain.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vidid/nuv.h"

namespace vidid::bench {

class DriverLibrary {
public:
    DriverLibrary() = default;
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary &) = delete;
    DriverLibrary &operator=(const DriverLibrary &) = delete;

    // Loads the library and routes its messages to a counter; false with a reason.
    bool Load(const std::string &path, std::string &error);
    int32_t Call(CallBlock &block) const { return nuvMain_(&block); }

    // Messages the driver logged since the last Clear, and the first of them.
    static std::uint32_t Messages();
    static std::string FirstMessage();
    static void ClearMessages();

private:
    void *handle_ = nullptr;
    NuvMainFunction nuvMain_ = nullptr;
    NuvSetLogSinkFunction setLogSink_ = nullptr;
};

class DriverChannel {
public:
    DriverChannel(const DriverLibrary &library, std::uint32_t channel)
        : library_(library), channel_(channel) {}
    ~DriverChannel() { Close(); }
    DriverChannel(const DriverChannel &) = delete;
    DriverChannel &operator=(const DriverChannel &) = delete;

    // ColdStart with the port open at 9600 8E2 and a read time-out in units
    // of 10 ms; false with a reason.
    bool Start(const std::string &portName, std::uint32_t timeout, std::string &error);
    // CloseCom, when the channel is open.
    void Close();

    // SingleRead of one word (bit -1) and BlockRead of words.size() words.
    int32_t SingleRead(std::uint32_t db, std::uint32_t word, std::uint16_t &value);
    int32_t BlockRead(std::uint32_t db, std::uint32_t word, std::span<std::uint16_t> words);

private:
    int32_t Call(std::uint32_t operation, void *params);

    const DriverLibrary &library_;
    std::uint32_t channel_;
    bool open_ = false;
    alignas(8) unsigned char context_[NUV_CONTEXT_SIZE] = {};
};

}  // namespace vidid::bench
