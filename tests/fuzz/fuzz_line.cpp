// SPDX-License-Identifier: MIT
#include "fuzz_line.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/channel.h"
namespace vidid::fuzz {
namespace {

constexpr std::uint8_t kLongLength = 0xF0;
constexpr int kAttempts = 5;
constexpr std::uint32_t kPurgeReadMs = 50;
constexpr std::uint32_t kBreakMs = 550;
// More sends than any attempt makes (a bit write makes 31).
constexpr std::uint32_t kSendsPerAttempt = 40;
constexpr std::uint32_t kMaxGapMs = 3;

int Count(const std::string &prefix) {
    return static_cast<int>(testing::TestPlatform::Get().CallsOn(prefix).size());
}

}  // namespace

void Fail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::fputs("fuzz: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
    std::abort();
}

std::span<const std::uint8_t> Input::Take(std::size_t count) {
    count = std::min(count, size_ - at_);
    const std::span<const std::uint8_t> piece(data_ + at_, count);
    at_ += count;
    return piece;
}

void FuzzController::OnWrite(testing::Device &device, const std::uint8_t *, std::uint32_t) {
    if (input_.Empty()) return;
    const std::uint32_t delay = input_.Byte();
    std::size_t length = input_.Byte();
    if (length >= kLongLength) length = (length & 0x0FU) << 8 | input_.Byte();
    const std::span<const std::uint8_t> bytes = input_.Take(length);
    if (bytes.empty()) return;
    delivered_ += bytes.size();
    device.ArriveAt(testing::TestPlatform::Get().now + delay,
                    std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

FuzzChannel::FuzzChannel(Input &input) : device(nullptr), controller(input) {
    testing::TestPlatform &platform = testing::TestPlatform::Get();
    platform.Reset();
    device = &platform.AddDevice("COM1");
    if (const std::uint8_t n = input.Byte()) device->failWrites.push_back(n);
    if (const std::uint8_t n = input.Byte()) device->shortWrites.push_back(n);
    if (const std::uint8_t n = input.Byte()) device->failReads.push_back(n);
    context.interFrameGap = input.Byte() % (kMaxGapMs + 1);
    context.portHandle = platform::OpenDevice("COM1");
    device->timeouts.readTotalConstant = kReadTimeoutMs;
    device->peer = &controller;
    platform.events.clear();
    startMs_ = platform.now;
}

std::int32_t FuzzChannel::Call(std::uint32_t operation, void *params) {
    return host::Channel(NuvMain, 1, &context).Call(operation, params);
}

void FuzzChannel::CheckOperation(std::int32_t result, bool badRequest, int maxBreaks) const {
    const testing::TestPlatform &platform = testing::TestPlatform::Get();
    if (result != NUV_DONE && result != NUV_REFUSED && result != NUV_FAILED) {
        Fail("result %d is none of 0, 1, 2", result);
    }
    if ((result == NUV_REFUSED) != badRequest) {
        Fail("result %d for a request that is %s", result, badRequest ? "bad" : "good");
    }
    if (badRequest && device->writes != 0) Fail("a refused request put bytes on the line");
    if (platform.blockedForever) Fail("a read without time-out waited for input that never came");
    const int purges = Count("ClearErrors");
    if (purges > kAttempts) Fail("%d attempts, at most %d allowed", purges, kAttempts);
    const int breaks = Count("SetBreak");
    if (breaks > maxBreaks) Fail("%d line breaks, at most %d allowed", breaks, maxBreaks);

    // Time passes only in reads, each bounded by its time-out, and in sleeps.
    // A read that brings nothing ends a receive (and so the attempt) or a purge.
    const std::uint64_t reads = controller.delivered() + 2 * kAttempts;
    const std::uint64_t bound = reads * std::max(kReadTimeoutMs, kPurgeReadMs) +
                                std::uint64_t{kAttempts} * kSendsPerAttempt * kMaxGapMs +
                                static_cast<std::uint64_t>(maxBreaks) * kBreakMs;
    const std::uint64_t took = platform.now - startMs_;
    if (took > bound) {
        Fail("the operation took %llu virtual ms, more than its bound of %llu",
             static_cast<unsigned long long>(took), static_cast<unsigned long long>(bound));
    }
}

std::uint16_t Guard(std::size_t index) {
    return static_cast<std::uint16_t>(0xA55A ^ (index * 0x0101));
}

}  // namespace vidid::fuzz
