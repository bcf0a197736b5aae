// SPDX-License-Identifier: MIT
#include "operations/watchdog.h"

#include <algorithm>

namespace vidid::cli::operations {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kAttempts = 5;
constexpr milliseconds kPurge{200};
constexpr milliseconds kBreak{550};
constexpr std::uint32_t kBreaks = 2;       // a write's; a read has one
constexpr std::uint32_t kPieces = 28;      // sent in one attempt of a bit write, the most
constexpr std::uint32_t kMaxGapMs = 1000;  // the driver clamps the gap to this
constexpr std::uint32_t kMaxTimeoutMs = 10000;

// Bytes the controller sends in one attempt, a DLE inside a data field counted
// twice: a bit write's 82 at the most, a read's 66 + 4 a word.
std::uint32_t RepliedBytes(std::uint32_t words) { return std::max(82U, 66U + 4U * words); }

}  // namespace

milliseconds WorstCaseOperation(const ChannelSettings &settings, std::uint32_t interFrameGapMs,
                                std::uint32_t largestBlock) {
    const std::uint32_t timeoutMs =
        std::min(kMaxTimeoutMs, (settings.timeout == 0 ? 4U : settings.timeout) * 10U);
    const std::uint32_t gapMs = std::min(interFrameGapMs, kMaxGapMs);
    const std::uint32_t replied = RepliedBytes(largestBlock);
    // Both ways, each character as many bits as the line frames it (start,
    // data, parity, stop); at least one baud so that a zero cannot divide.
    const std::uint32_t bits = 1U + settings.line.dataBits + (settings.line.parity != 0 ? 1U : 0U) +
                               (settings.line.stopBits == 0 ? 1U : 2U);
    const std::uint64_t lineMs = (2ULL * replied + 40ULL) * bits * 1000ULL /
                                 std::max<std::uint32_t>(settings.line.baud, 1U) + 1;
    const std::uint64_t attempt = static_cast<std::uint64_t>(kPurge.count()) +
                                  std::uint64_t{kPieces} * gapMs +
                                  std::uint64_t{replied} * timeoutMs + lineMs;
    return milliseconds(kAttempts * attempt + kBreaks * kBreak.count());
}

std::size_t Progress::AddLine(std::string name, milliseconds worstCall, Clock::time_point now) {
    Line &line = lines_.emplace_back();
    line.name = std::move(name);
    line.allowed = worstCall + kIdleMark;
    line.last.store(now.time_since_epoch().count());
    return lines_.size() - 1;
}

void Progress::SetWorstCall(std::size_t line, milliseconds worstCall) {
    lines_[line].allowed = worstCall + kIdleMark;
}

void Progress::Mark(std::size_t line, Clock::time_point now) {
    lines_[line].last.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

std::vector<std::string> Progress::Stuck(Clock::time_point now) const {
    std::vector<std::string> stuck;
    for (const Line &line : lines_) {
        const Clock::time_point last{Clock::duration(line.last.load(std::memory_order_relaxed))};
        if (now - last > line.allowed) stuck.push_back(line.name);
    }
    return stuck;
}

}  // namespace vidid::cli::operations
