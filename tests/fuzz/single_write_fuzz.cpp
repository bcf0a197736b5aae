// SPDX-License-Identifier: MIT
// SingleWrite against a controller that answers with the fuzzer's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_line.h"

using vidid::fuzz::BitNumber;
using vidid::fuzz::Fail;
using vidid::fuzz::Guard;

namespace {

// The value as the write's payload carries it, DLE bytes doubled, right
// before the DLE EOT that closes the payload.
std::vector<std::uint8_t> ValueOnTheLine(std::uint16_t value) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint8_t b :
         {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)}) {
        bytes.push_back(b);
        if (b == 0x10) bytes.push_back(b);
    }
    bytes.push_back(0x10);
    bytes.push_back(0x04);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vidid::fuzz::Input input(data, size);
    vidid::fuzz::FuzzChannel channel(input);

    WriteRequest request{};
    request.dbNumber = input.Byte();
    const std::uint8_t flags = input.Byte();
    if ((flags & 0x01) != 0) request.dbNumber += 256;
    request.wordNumber = input.Word();
    if ((flags & 0x02) != 0) request.wordNumber |= 0xFFFF0000U;
    request.bitNumber = BitNumber(input.Byte());
    const std::uint16_t value = input.Word();
    const bool bad = request.bitNumber < -1 || request.bitNumber > 15;

    const std::unique_ptr<std::uint16_t[]> values(new std::uint16_t[2]{Guard(0), value});
    request.values = values.get();
    WriteRequest before;
    std::memcpy(&before, &request, sizeof before);

    const std::int32_t result = channel.Call(NUV_SINGLE_WRITE, &request);
    channel.CheckOperation(result, bad, 2);
    if (std::memcmp(&before, &request, sizeof before) != 0) Fail("SingleWrite changed its request");
    if (values[0] != Guard(0) || values[1] != value) Fail("SingleWrite changed the values");
    if (result == NUV_DONE && request.bitNumber == -1) {
        const std::vector<std::uint8_t> &line = channel.device->line;
        const std::vector<std::uint8_t> sent = ValueOnTheLine(value);
        if (std::search(line.begin(), line.end(), sent.begin(), sent.end()) == line.end()) {
            Fail("SingleWrite returned 0 but never sent the value %04X", value);
        }
    }
    return 0;
}
