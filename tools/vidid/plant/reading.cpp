// SPDX-License-Identifier: MIT
#include "plant/reading.h"

#include <vector>

namespace vidid::cli::plant {

std::string_view QualityName(Quality quality) {
    switch (quality) {
        case Quality::kGood: return "good";
        case Quality::kStale: return "stale";
        case Quality::kBad: break;
    }
    return "bad";
}

TagReading FromWords(const Tag &tag, std::span<const std::uint16_t> words) {
    TagReading reading;
    reading.when = std::chrono::system_clock::now();
    Checked<Value> value = Decode(tag.format, words);
    if (!value.value) {
        reading.why = std::move(value.why);
        return reading;
    }
    reading.quality = Quality::kGood;
    reading.value = std::move(value.value);
    return reading;
}

TagReading Failed(std::int32_t result, const Diagnosis &diagnosis) {
    TagReading reading;
    reading.when = std::chrono::system_clock::now();
    reading.result = result;
    reading.cause = diagnosis.cause;
    reading.why = std::string(CauseName(diagnosis.cause));
    reading.reason = diagnosis.reason.empty() ? "result " + std::to_string(result) : diagnosis.reason;
    reading.advice = diagnosis.advice;
    return reading;
}

TagReading ReadTag(DriverChannel &channel, const Tag &tag) {
    const Address word{tag.address.db, tag.address.word, -1};
    std::vector<std::uint16_t> words(1, 0);
    const std::int32_t result = tag.Words() == 1
                                    ? channel.SingleRead(word, words[0])
                                    : channel.BlockRead(word, static_cast<std::int32_t>(tag.Words()), words);
    if (result != NUV_DONE) return Failed(result, channel.Diagnose(result));
    return FromWords(tag, words);
}

bool Reporter::Report(const TagReading &reading) {
    const bool changed = quality_ != reading.quality || why_ != reading.why;
    quality_ = reading.quality;
    why_ = reading.why;
    if (!reading.value || changed) deadband_.Forget();
    // A value reported for its quality is the one the next is measured from.
    const bool moved = reading.value && deadband_.Report(*reading.value);
    return changed || moved;
}

}  // namespace vidid::cli::plant
