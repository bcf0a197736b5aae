// SPDX-License-Identifier: MIT
// The driver as a host has it, on the shared host side: libvidid.so loaded
// at run time, one context block per channel, every operation through NuvMain.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/channel.h"
#include "host/driver.h"
#include "vidid/nuv.h"

namespace vidid::bench {

// The loaded driver, its messages counted (channels of the scale run log
// from threads of their own).
class DriverLibrary {
public:
    // Loads the library and routes its messages to the counter; false with a reason.
    bool Load(const std::string &path, std::string &error);
    NuvMainFunction nuvMain() const { return driver_.nuvMain(); }

    // Messages the driver logged since the last Clear, and the first of them.
    static std::uint32_t Messages();
    static std::string FirstMessage();
    static void ClearMessages();

private:
    host::Driver driver_;
};

// A channel started on a port, closed when it goes.
class DriverChannel {
public:
    DriverChannel(const DriverLibrary &library, std::uint32_t channel)
        : channel_(library.nuvMain(), channel) {}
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
    host::Channel channel_;
    bool open_ = false;
};

}  // namespace vidid::bench
