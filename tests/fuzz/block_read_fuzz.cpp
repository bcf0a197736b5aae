// SPDX-License-Identifier: MIT
// BlockRead against a controller that answers with the fuzzer's bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_line.h"

using vidid::fuzz::Fail;
using vidid::fuzz::Guard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    vidid::fuzz::Input input(data, size);
    vidid::fuzz::FuzzChannel channel(input);

    ReadRequest request{};
    request.dbNumber = input.Byte();
    const std::uint8_t flags = input.Byte();
    if ((flags & 0x01) != 0) request.dbNumber += 256;
    request.wordNumber = input.Word();
    if ((flags & 0x02) != 0) request.wordNumber |= 0xFFFF0000U;
    request.bitNumber = static_cast<std::int8_t>(input.Byte());  // not looked at
    const std::uint8_t count = input.Byte();
    // Now and then a count no block gate has: past 255, or negative.
    if ((flags & 0x40) == 0) {
        request.wordCount = count;
    } else if ((flags & 0x20) == 0) {
        request.wordCount = 256 + count;
    } else {
        request.wordCount = -1 - count;
    }
    const bool bad = request.wordCount < 0 || request.wordCount > 255;

    // Exactly wordCount elements: a word stored past them is caught.
    const std::size_t elements = bad ? 1 : static_cast<std::size_t>(request.wordCount);
    const std::unique_ptr<std::uint16_t[]> values(new std::uint16_t[elements]);
    for (std::size_t i = 0; i < elements; ++i) values[i] = Guard(i);
    request.values = values.get();
    const std::int32_t wordCount = request.wordCount;

    const std::int32_t result = channel.Call(NUV_BLOCK_READ, &request);
    channel.CheckOperation(result, bad, 1);
    if (request.wordCount != wordCount) Fail("BlockRead changed the word count");
    if (result != NUV_DONE) {
        for (std::size_t i = 0; i < elements; ++i) {
            if (values[i] != Guard(i)) {
                Fail("a BlockRead that returned %d changed element %zu", result, i);
            }
        }
    }
    return 0;
}
