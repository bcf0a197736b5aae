// SPDX-License-Identifier: MIT
// What the fuzz targets of the reads and the write share: a controller whose
// replies are the fuzzer's bytes, on a test-platform device in virtual time,
// and the checks every operation must pass whatever it was answered.
//
// The input is read front to back: first the line's own failures and the
// request (each target takes its fields with Byte()), then one record per
// piece the driver writes:
//   delay  the record's bytes arrive this many virtual ms after the write
//   length < 0xF0 the number of bytes; else (length & 0x0F) << 8 | next byte
//   bytes  what the controller answers
// Once the input is used up the controller stays silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "driver/driver.h"
#include "support/test_platform.h"

namespace vidid::fuzz {

// Reports a broken rule and aborts, so that the fuzzer keeps the input.
[[noreturn]] void Fail(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ == size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t Word() {
        const std::uint8_t low = Byte();
        return static_cast<std::uint16_t>(low | Byte() << 8);
    }
    std::span<const std::uint8_t> Take(std::size_t count);

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

class FuzzController : public testing::Peer {
public:
    explicit FuzzController(Input &input) : input_(input) {}
    void OnWrite(testing::Device &device, const std::uint8_t *bytes, std::uint32_t count) override;
    std::size_t delivered() const { return delivered_; }

private:
    Input &input_;
    std::size_t delivered_ = 0;
};

// An open channel on a fresh test platform. Its first four input bytes choose
// a failing write, a short write, a failing read (1-based numbers, 0 for
// none) and the inter-frame gap (0 to 3 ms).
class FuzzChannel {
public:
    static constexpr std::uint32_t kReadTimeoutMs = 40;

    explicit FuzzChannel(Input &input);
    std::int32_t Call(std::uint32_t operation, void *params);

    // The rules every read and write keeps: result 0, 1 or 2; 1 exactly when
    // the request was bad, and then nothing on the line; at most five
    // attempts and the given number of line breaks; and a virtual duration
    // that only the reads' time-outs, the gaps and the breaks make up.
    void CheckOperation(std::int32_t result, bool badRequest, int maxBreaks) const;

    ChannelContext context{};
    testing::Device *device;
    FuzzController controller;

private:
    std::uint32_t startMs_ = 0;
};

// A buffer of exactly count elements, so that any access past it is caught,
// filled with a pattern that shows whether the driver touched it.
std::uint16_t Guard(std::size_t index);

// Mostly bit numbers a parser hands out, now and then one no parser would.
inline std::int32_t BitNumber(std::uint8_t choice) {
    constexpr std::int32_t kWild[] = {INT32_MIN, -100, -2, 16, 31, 32, 100, INT32_MAX};
    if (choice >= 0xF8) return kWild[choice - 0xF8];
    return static_cast<std::int32_t>(choice % 17) - 1;
}

}  // namespace vidid::fuzz
