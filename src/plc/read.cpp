// SPDX-License-Identifier: MIT
#include "plc/read.h"

#include "plc/attempts.h"
#include "plc/dialogue.h"
#include "serial/port.h"

namespace vidid {
namespace {

constexpr std::uint32_t kSingleRead = NUV_SINGLE_READ;
constexpr std::int32_t kMaxBlockWords = 255;  // what rxBuffer holds with room to spare

constexpr AttemptRule kReadRule = {
    .breaks = BreakBefore({3}),
    .raiseWarning = "VIDID> DoRead() warning! error setting priority, rc %d",
    .restoreWarning = "VIDID> DoRead() warning! error resetting priority",
    .retries = "VIDID> DoRead(), # of retries : %d",
};

int ReadAttempt(ReadRequest &request, std::uint32_t operation, ChannelContext &context,
                std::uint32_t attempt) {
    std::uint16_t startAddress = 0;
    int result = ReadDBAddr(request.dbNumber, startAddress, context, attempt);
    if (result != 0) return result;
    if (operation == kSingleRead) request.wordCount = 1;
    const auto address = static_cast<std::uint16_t>(startAddress + 2U * request.wordNumber);
    const auto count = static_cast<std::uint16_t>(request.wordCount & 0xFFFF);
    result = ReadFromToAddr(address, count, context, attempt);
    if (result == 0) UnpackValues(request, MemoryWords(context), operation);
    return result;
}

}  // namespace

std::int32_t DoRead(CallBlock &callBlock, std::uint32_t operation) {
    ChannelContext &context = ContextOf(callBlock);
    ReadRequest &request = ParamsOf<ReadRequest>(callBlock);
    if (context.portHandle == platform::kNoHandle) return NUV_REFUSED;
    // A bit outside the word, or a block the reply buffer cannot hold, never
    // reaches the line.
    if (operation == kSingleRead && (request.bitNumber < -1 || request.bitNumber > 15)) {
        Log(kLogTrace, "VIDID> DoRead() bit number %d out of range (-1, 0-15)", request.bitNumber);
        return NUV_REFUSED;
    }
    if (operation != kSingleRead && (request.wordCount < 0 || request.wordCount > kMaxBlockWords)) {
        Log(kLogTrace, "VIDID> DoRead() word count %d out of range (0-255)", request.wordCount);
        return NUV_REFUSED;
    }
    return RunAttempts(context, kReadRule, [&](std::uint32_t attempt) {
        return ReadAttempt(request, operation, context, attempt);
    });
}

int UnpackValues(ReadRequest &request, const std::uint8_t *data, std::uint32_t operation) {
    if (operation == kSingleRead) {
        const std::uint16_t word = WordAt(data, 0);
        request.values[1] = word;
        if (request.bitNumber != -1) {
            const unsigned mask = 1U << static_cast<unsigned>(request.bitNumber);
            request.values[1] = (word & mask) != 0 ? 1 : 0;
        }
        return 0;
    }
    for (std::int32_t i = 0; i < request.wordCount; ++i) {
        request.values[i] = WordAt(data, static_cast<std::size_t>(i));
    }
    return 0;
}

std::int32_t SingleRead(CallBlock &callBlock) {
    const std::int32_t result = DoRead(callBlock, NUV_SINGLE_READ);
    if (result != NUV_DONE) Log(kLogTrace, "VIDID> Single Read() , ret val is %d", result);
    return result;
}

std::int32_t BlockRead(CallBlock &callBlock) {
    const std::int32_t result = DoRead(callBlock, NUV_BLOCK_READ);
    if (result != NUV_DONE) Log(kLogTrace, "VIDID> BlockRead(), ret val is %d", result);
    return result;
}

}  // namespace vidid
