// SPDX-License-Identifier: MIT
#include "plc/write.h"

#include "plc/attempts.h"
#include "plc/dialogue.h"
#include "serial/port.h"

namespace vidid {
namespace {

constexpr AttemptRule kWriteRule = {
    .breaks = BreakBefore({4, 5}),
    .raiseWarning = "VIDID> DoWrite() warning! error setting priority",
    .restoreWarning = "VIDID> DoWrite() warning! error resetting priority",
    .retries = nullptr,
};

int WriteAttempt(const WriteRequest &request, ChannelContext &context, std::uint32_t attempt) {
    std::uint16_t startAddress = 0;
    int result = ReadDBAddr(request.dbNumber, startAddress, context, attempt);
    if (result != 0) return result;
    const auto address = static_cast<std::uint16_t>(startAddress + 2U * request.wordNumber);
    std::uint16_t value = request.values[1];
    if (request.bitNumber != -1) {
        // The other 15 bits go back as the controller holds them now, so every
        // attempt reads the word again.
        result = ReadFromToAddr(address, 1, context, attempt);
        if (result != 0) return result;
        const std::uint16_t present = WordAt(MemoryWords(context), 0);
        const auto mask =
            static_cast<std::uint16_t>(1U << static_cast<unsigned>(request.bitNumber));
        value = static_cast<std::uint16_t>(request.values[1] != 0 ? present | mask
                                                                  : present & ~mask);
    }
    return WriteDialogue(address, value, context, attempt);
}

}  // namespace

std::int32_t DoWrite(CallBlock &callBlock) {
    ChannelContext &context = ContextOf(callBlock);
    const WriteRequest &request = ParamsOf<WriteRequest>(callBlock);
    if (context.portHandle == platform::kNoHandle) return NUV_REFUSED;
    if (request.bitNumber < -1 || request.bitNumber > 15) {
        Log(kLogTrace, "VIDID> DoWrite() bit number %d out of range (-1, 0-15)", request.bitNumber);
        return NUV_REFUSED;
    }
    return RunAttempts(context, kWriteRule, [&](std::uint32_t attempt) {
        return WriteAttempt(request, context, attempt);
    });
}

std::int32_t SingleWrite(CallBlock &callBlock) {
    const std::int32_t result = DoWrite(callBlock);
    if (result != NUV_DONE) Log(kLogTrace, "VIDID> Single Write() , ret val is %d", result);
    return result;
}

}  // namespace vidid
