// SPDX-License-Identifier: MIT
// A tag read through a driver channel: its value in engineering units with
// its quality, or bad with the cause (the classifier's, or what its words
// hold); and which readings are news to whoever was told the last one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "driver/cause.h"
#include "driver/channel.h"
#include "plant/deadband.h"
#include "plant/plant.h"

namespace vidid::cli::plant {

enum class Quality : std::uint8_t { kGood, kStale, kBad };
std::string_view QualityName(Quality quality);  // "good", "stale", "bad"

struct TagReading {
    Quality quality = Quality::kBad;
    std::optional<Value> value;  // when good
    // Why it is bad, as people read it: the classifier's cause ("nothing
    // answered"), or what the words hold ("BCD digit A ... is above 9").
    std::string why;
    Cause cause = Cause::kDone;   // the line's, when the line gave no words
    std::int32_t result = NUV_DONE;  // the driver's
    std::string reason;           // the driver's message that says why
    std::string_view advice;      // what to check first
    std::chrono::system_clock::time_point when;
};

// The reading of a tag whose words the line gave.
TagReading FromWords(const Tag &tag, std::span<const std::uint16_t> words);
// The reading of a tag whose words the line did not give.
TagReading Failed(std::int32_t result, const Diagnosis &diagnosis);

// The tag's words in one read: a SingleRead of its word (a bool's too), or
// one BlockRead of all its words.
TagReading ReadTag(DriverChannel &channel, const Tag &tag);

// News: the first reading, a change of quality or of why it is bad, and a
// good value its deadband reports.
class Reporter {
public:
    explicit Reporter(std::optional<double> deadband) : deadband_(deadband) {}
    bool Report(const TagReading &reading);

private:
    Deadband deadband_;
    std::optional<Quality> quality_;
    std::string why_;
};

}  // namespace vidid::cli::plant
