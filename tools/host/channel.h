// SPDX-License-Identifier: MIT
// One channel of a host: its context block and number, and the operations
// with the records of the public header. Works on any NuvMain, loaded or
// linked, so the unit tests build their calls with it too.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vidid/nuv.h"

namespace vidid::host {

// The line the driver announces: 9600 baud, 8 data bits, 2 stop bits, even parity.
constexpr LineSettings kDefaultLine{9600, 8, 2, 2};

class Channel {
public:
    // With a context block of its own, cleared.
    Channel(NuvMainFunction nuvMain, std::uint32_t number) : Channel(nuvMain, number, nullptr) {}
    // On the caller's context block (null: its own).
    Channel(NuvMainFunction nuvMain, std::uint32_t number, void *context)
        : nuvMain_(nuvMain),
          number_(number),
          context_(context != nullptr ? context : own_.data()) {}
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    std::int32_t Call(std::uint32_t operation, void *params = nullptr) const;
    // The call block of such a call, for a caller that hands it on itself.
    CallBlock Block(std::uint32_t operation, void *params = nullptr) const;

    // ColdStart; the time-out in units of 10 ms. A name longer than a port
    // name's 11 characters is cut, as a host's record would cut it.
    std::int32_t ColdStart(const std::string &port, std::uint32_t timeout,
                           const LineSettings &line = kDefaultLine, bool openNow = true) const;
    // ChangeNuvParams; 0 keeps the time-out, a baud of 0 the line settings.
    std::int32_t Change(const std::string &port, std::uint32_t timeout = 0,
                        const LineSettings &line = {}) const;
    // SingleRead (element 1 of values) or BlockRead (count elements from 0).
    std::int32_t Read(std::uint32_t operation, std::uint32_t db, std::uint32_t word,
                      std::int32_t bit, std::int32_t count, std::uint16_t *values) const;
    std::int32_t Write(std::uint32_t db, std::uint32_t word, std::int32_t bit,
                       std::uint16_t value) const;

    void *context() const { return context_; }
    std::uint32_t number() const { return number_; }

private:
    NuvMainFunction nuvMain_;
    std::uint32_t number_;
    alignas(8) std::array<std::uint8_t, NUV_CONTEXT_SIZE> own_{};
    void *context_;
};

// GetNuvInfo, which needs no channel.
std::int32_t GetNuvInfo(NuvMainFunction nuvMain, DriverInfo &info);

}  // namespace vidid::host
