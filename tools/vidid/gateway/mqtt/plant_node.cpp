// SPDX-License-Identifier: MIT
#include "gateway/mqtt/plant_node.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <variant>

namespace vidid::cli::gateway::mqtt {
namespace {

using plant::Type;

// Both enums are matched by name, never by number, so either may be reordered. Anything other than
// good or stale ends as bad, the cautious answer for a value outside the list.
Quality QualityOf(plant::Quality quality) {
    switch (quality) {
        case plant::Quality::kGood: return Quality::kGood;
        case plant::Quality::kStale: return Quality::kStale;
        case plant::Quality::kBad: break;
    }
    return Quality::kBad;
}

// KY reads as "high,low"; its metric is the word those bytes make.
std::optional<std::uint32_t> KyWord(const std::string &text) {
    // The comma test has to stay first in the condition below: the pointers built from comma mean
    // something only when one was found. "18,52" gives 18 << 8 | 52 = 4660 (0x1234); "300,1" fails
    // the byte limit and gives no word.
    const std::size_t comma = text.find(',');
    unsigned high = 0;
    unsigned low = 0;
    if (comma == std::string::npos ||
        std::from_chars(text.data(), text.data() + comma, high).ec != std::errc() ||
        std::from_chars(text.data() + comma + 1, text.data() + text.size(), low).ec != std::errc() ||
        high > 0xFF || low > 0xFF) {
        return std::nullopt;
    }
    return high << 8 | low;
}

std::string_view KindName(ValueKind kind) {
    switch (kind) {
        case ValueKind::kBoolean: return "Boolean";
        case ValueKind::kInt16: return "Int16";
        case ValueKind::kUInt16: return "UInt16";
        case ValueKind::kInt32: return "Int32";
        case ValueKind::kUInt32: return "UInt32";
        case ValueKind::kFloat: return "Float";
        case ValueKind::kString: break;
    }
    return "String";
}

// The alternative put in the Value must be the one PlanCommand expects for the same kind: both
// signed kinds travel as int32, both unsigned ones as uint32. Only a KY text that does not parse
// gives nullopt.
std::optional<Value> ValueOf(ValueKind kind, const plant::Tag &tag, const plant::Value &value) {
    const double number = value.number;
    switch (kind) {
        case ValueKind::kBoolean: return Value(number != 0);
        case ValueKind::kString: return Value(value.text);
        case ValueKind::kFloat: return Value(static_cast<float>(number));
        case ValueKind::kInt16:
        case ValueKind::kInt32: return Value(static_cast<std::int32_t>(number));
        case ValueKind::kUInt16:
        case ValueKind::kUInt32: break;
    }
    // KY is the one unsigned type taken from the reading's text; the others use its number. A
    // scaled KY does not get here, since KindOf has already made it a Float.
    if (tag.format.type == Type::kKY) {
        const std::optional<std::uint32_t> word = KyWord(value.text);
        if (!word) return std::nullopt;
        return Value(*word);
    }
    return Value(static_cast<std::uint32_t>(number));
}

}  // namespace

// DevicesOf declares this kind, SampleOf converts to it and PlanCommand checks against it, so the
// three agree only as long as they all ask here. Scaling is tested first because it overrides the
// type: a scaled KF is a Float, not an Int16.
ValueKind KindOf(const plant::Tag &tag) {
    if (tag.format.scaling) return ValueKind::kFloat;
    switch (tag.format.type) {
        case Type::kKG:
        case Type::kKT: return ValueKind::kFloat;
        case Type::kKF: return ValueKind::kInt16;
        case Type::kBool: return ValueKind::kBoolean;
        case Type::kInt32: return ValueKind::kInt32;
        case Type::kUInt32: return ValueKind::kUInt32;
        case Type::kKS: return ValueKind::kString;
        case Type::kKH:
        case Type::kKY:
        case Type::kKM:
        case Type::kKC:
        case Type::kBcd: break;
    }
    return ValueKind::kUInt16;
}

// The lines go first so that devices[tag.line] exists when the tags are handed out. tag.line is
// not checked here and must be an index into plant.lines. A line without tags is still a device,
// with no metrics.
std::vector<DeviceDefinition> DevicesOf(const plant::Plant &plant) {
    std::vector<DeviceDefinition> devices;
    for (const plant::Line &line : plant.lines) devices.push_back({line.name, {}});
    for (const plant::Tag &tag : plant.tags) {
        devices[tag.line].metrics.push_back({tag.name, KindOf(tag), tag.unit, tag.writable});
    }
    return devices;
}

std::vector<MetricPlace> MetricPlaces(const plant::Plant &plant) {
    std::vector<std::uint32_t> next(plant.lines.size(), 0);
    std::vector<MetricPlace> places;
    for (const plant::Tag &tag : plant.tags) places.push_back({tag.line, next[tag.line]++});
    return places;
}

Sample SampleOf(const plant::Tag &tag, std::uint32_t metric, const plant::TagReading &reading) {
    Sample sample;
    sample.metric = metric;
    sample.quality = QualityOf(reading.quality);
    sample.readAt = reading.when;
    // A reading without a value leaves the sample without one and keeps its own quality.
    if (reading.value) sample.value = ValueOf(KindOf(tag), tag, *reading.value);
    // A value the kind cannot carry is no value: the host sees it bad.
    if (reading.value && !sample.value) sample.quality = Quality::kBad;
    return sample;
}

// Each case tests the alternative before std::get, which would throw on a mismatch. Numbers reach
// PlanWrite as double, which holds every float, int32 and uint32 exactly, so nothing is rounded on
// the way.
plant::WritePlan PlanCommand(const plant::Tag &tag, const plant::Policy &policy, const Value &value) {
    const ValueKind kind = KindOf(tag);
    const auto wrong = [&] {
        return plant::WritePlan::Not(tag.name + " takes a value of another datatype (" +
                                     std::string(KindName(kind)) + ")");
    };
    switch (kind) {
        case ValueKind::kBoolean:
            if (!std::holds_alternative<bool>(value)) return wrong();
            return plant::PlanWrite(tag, policy, std::get<bool>(value) ? "true" : "false");
        case ValueKind::kString:
            if (!std::holds_alternative<std::string>(value)) return wrong();
            return plant::PlanWrite(tag, policy, std::string_view(std::get<std::string>(value)));
        case ValueKind::kFloat:
            if (!std::holds_alternative<float>(value)) return wrong();
            return plant::PlanWrite(tag, policy, static_cast<double>(std::get<float>(value)));
        case ValueKind::kInt16:
        case ValueKind::kInt32:
            if (!std::holds_alternative<std::int32_t>(value)) return wrong();
            return plant::PlanWrite(tag, policy, static_cast<double>(std::get<std::int32_t>(value)));
        case ValueKind::kUInt16:
        case ValueKind::kUInt32: break;
    }
    if (!std::holds_alternative<std::uint32_t>(value)) return wrong();
    const std::uint32_t number = std::get<std::uint32_t>(value);
    if (tag.format.type == plant::Type::kKY) {
        // Without this limit the high part could pass a byte: 65536 >> 8 is 256.
        if (number > 0xFFFF) return plant::WritePlan::Not(std::to_string(number) + " is more than a word");
        // The reverse of KyWord: 4660 becomes "18,52", the form in which a KY tag reads.
        return plant::PlanWrite(tag, policy, std::to_string(number >> 8) + "," + std::to_string(number & 0xFF));
    }
    return plant::PlanWrite(tag, policy, static_cast<double>(number));
}

}  // namespace vidid::cli::gateway::mqtt
