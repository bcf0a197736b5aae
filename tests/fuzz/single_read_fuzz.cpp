// SPDX-License-Identifier: MIT
// SingleRead against a controller that answers with the fuzzer's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_line.h"

using vidid::fuzz::BitNumber;
using vidid::fuzz::Fail;
using vidid::fuzz::Guard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vidid::fuzz::Input input(data, size);
    vidid::fuzz::FuzzChannel channel(input);

    ReadRequest request{};
    request.dbNumber = input.Byte();
    const std::uint8_t flags = input.Byte();
    if ((flags & 0x01) != 0) request.dbNumber += 256;  // never answerable
    request.wordNumber = input.Word();
    if ((flags & 0x02) != 0) request.wordNumber |= 0xFFFF0000U;
    request.bitNumber = BitNumber(input.Byte());
    request.wordCount = static_cast<std::int8_t>(input.Byte());
    const bool bad = request.bitNumber < -1 || request.bitNumber > 15;

    // SingleRead owns exactly two elements of the host's array.
    const std::unique_ptr<std::uint16_t[]> values(new std::uint16_t[2]{Guard(0), Guard(1)});
    request.values = values.get();

    const std::int32_t result = channel.Call(NUV_SINGLE_READ, &request);
    channel.CheckOperation(result, bad, 1);
    if (values[0] != Guard(0)) Fail("SingleRead changed element 0 of the values");
    if (result != NUV_DONE && values[1] != Guard(1)) {
        Fail("a SingleRead that returned %d changed the value to %04X", result, values[1]);
    }
    if (result == NUV_DONE && request.bitNumber != -1 && values[1] > 1) {
        Fail("a bit read returned %u", values[1]);
    }
    return 0;
}
