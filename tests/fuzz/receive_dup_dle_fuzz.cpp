// SPDX-License-Identifier: MIT
// ReceiveDupDLE on any line bytes, checked against what its reader must make of them.
// Input: the payload count (two bytes, 1 to 600), a cut (two bytes), then the
// line. Bytes from the cut on arrive far too late to be read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_line.h"
#include "serial/frame.h"

using vidid::fuzz::Fail;

namespace {

constexpr std::uint32_t kReadTimeoutMs = 40;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kOutside = 0xA5;

struct Expected {
    bool ok = false;
    bool loneDle = false;      // the failure logs its message
    std::size_t consumed = 0;  // line bytes the field takes
    std::vector<std::uint8_t> payload;
};

// What the field's reader makes of the bytes that arrive in time: it asks
// for as many bytes as could still be payload, all of which must come, and
// then collapses them.
Expected Decode(const std::vector<std::uint8_t> &line, std::size_t count) {
    Expected e;
    std::size_t at = 0;
    bool partnerDue = false;
    while (e.payload.size() < count) {
        const std::size_t asked = count - e.payload.size();
        if (line.size() - at < asked) return e;
        for (const std::size_t end = at + asked; at < end; ++at) {
            const std::uint8_t b = line[at];
            if (partnerDue) {
                if (b != kDle) {
                    e.loneDle = true;
                    return e;
                }
                e.payload.push_back(kDle);
                partnerDue = false;
            } else if (b == kDle) {
                partnerDue = true;
            } else {
                e.payload.push_back(b);
            }
        }
    }
    e.ok = true;
    e.consumed = at;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vidid::fuzz::Input input(data, size);
    const std::size_t count = 1 + input.Word() % 600;
    const std::size_t cut = input.Word();
    const std::span<const std::uint8_t> rest = input.Take(size);
    const std::vector<std::uint8_t> line(rest.begin(), rest.end());
    const std::vector<std::uint8_t> inTime(
        line.begin(), line.begin() + static_cast<std::ptrdiff_t>(std::min(cut, line.size())));

    vidid::testing::TestPlatform &platform = vidid::testing::TestPlatform::Get();
    platform.Reset();
    vidid::testing::Device &device = platform.AddDevice("COM1");
    const vidid::platform::Handle handle = vidid::platform::OpenDevice("COM1");
    device.timeouts.readTotalConstant = kReadTimeoutMs;
    device.Arrive(inTime);
    device.ArriveAt(platform.now + 100 * kReadTimeoutMs,
                    std::vector<std::uint8_t>(
                        line.begin() + static_cast<std::ptrdiff_t>(inTime.size()), line.end()));

    // The room the caller gives: count plus one byte, and not a byte more.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[count + 1]);
    for (std::size_t i = 0; i <= count; ++i) buffer[i] = kOutside;
    const int result = vidid::ReceiveDupDLE(buffer.get(), static_cast<std::int32_t>(count), handle);

    const Expected expected = Decode(inTime, count);
    if (result != 0 && result != 1) Fail("ReceiveDupDLE returned %d", result);
    if ((result == 0) != expected.ok) {
        Fail("ReceiveDupDLE returned %d where the field %s", result,
             expected.ok ? "was complete" : "was broken or short");
    }
    const bool logged = !platform.messages.empty();
    if (logged != (!expected.ok && expected.loneDle)) {
        Fail("duplicated-DLE message %s", logged ? "logged for no lone DLE" : "missing");
    }
    if (result == 0) {
        for (std::size_t i = 0; i < count; ++i) {
            if (buffer[i] != expected.payload[i]) {
                Fail("payload byte %zu is %02X, sent as %02X", i, buffer[i], expected.payload[i]);
            }
        }
        if (device.input.size() != line.size() - expected.consumed) {
            Fail("read %zu line bytes for a field of %zu", line.size() - device.input.size(),
                 expected.consumed);
        }
    }
    return 0;
}
