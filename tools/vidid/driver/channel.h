// SPDX-License-Identifier: MIT
// The calls a driver channel takes, as the gateway's line makes them: vidid's
// Host makes them on the driver; the gateway's tests give a stand-in of their
// own, to run the line in virtual time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/cause.h"
#include "vidid/nuv.h"

namespace vidid::cli {

// A gate address the driver accepted.
struct Address {
    std::uint32_t db = 0;
    std::uint32_t word = 0;
    std::int32_t bit = -1;  // -1: the whole word
    bool operator==(const Address &) const = default;
};

struct ChannelSettings {
    std::string port;           // as the driver takes it
    std::string given;          // as the command line gave it, for messages
    std::uint32_t timeout = 0;  // units of 10 ms
    LineSettings line{};
    std::uint32_t channel = 0;
};

class DriverChannel {
public:
    virtual ~DriverChannel() = default;

    virtual std::int32_t ColdStart(const ChannelSettings &settings) = 0;  // opens the port at once
    virtual std::int32_t ReOpenCom() = 0;  // the port ColdStart named, after a CloseCom
    virtual std::int32_t CloseCom() = 0;
    virtual bool PortOpen() const = 0;

    // SingleAddressParser with the gate type, or the one the address needs when
    // none is given (analog 16-bit for a word, digital for a bit).
    virtual std::int32_t ParseSingle(const std::string &text, std::optional<std::int32_t> gateType,
                                     Address &address) = 0;
    virtual std::int32_t ParseBlock(const std::string &text, std::int32_t blockSize,
                                    Address &address) = 0;
    virtual std::int32_t SingleRead(const Address &address, std::uint16_t &value) = 0;
    virtual std::int32_t BlockRead(const Address &address, std::int32_t count,
                                   std::vector<std::uint16_t> &values) = 0;
    virtual std::int32_t SingleWrite(const Address &address, std::uint16_t value) = 0;

    // Why the last call ended as it did (result).
    virtual Diagnosis Diagnose(std::int32_t result) const = 0;
    // The driver's message that says best what went wrong in the last call.
    virtual std::string Reason() const = 0;
};

}  // namespace vidid::cli
