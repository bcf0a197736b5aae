// SPDX-License-Identifier: MIT
#include "gateway/mqtt/payloads.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "gateway/mqtt/sparkplug_b.pb.h"
#include "gateway/mqtt/text.h"

namespace vidid::cli::gateway::mqtt {
namespace {

using Metric = vidid::sparkplug::Payload::Metric;
using PropertySet = vidid::sparkplug::Payload::PropertySet;

void AddQuality(PropertySet &properties, Quality quality) {
    properties.add_keys(std::string(kQualityProperty));
    vidid::sparkplug::Payload::PropertyValue &value = *properties.add_values();
    value.set_type(kInt32);
    // An Int32 travels as its two's complement in the uint32 field.
    value.set_int_value(static_cast<std::uint32_t>(static_cast<std::int32_t>(quality)));
}

void SetValue(Metric &metric, const std::optional<Value> &value) {
    if (!value) {
        metric.set_is_null(true);
        return;
    }
    if (const bool *b = std::get_if<bool>(&*value)) {
        metric.set_boolean_value(*b);
    } else if (const std::int32_t *i = std::get_if<std::int32_t>(&*value)) {
        // Signed values in two's complement over the field's 32 bits: a host
        // reads the right number whether it takes 32 bits or the type's 16.
        metric.set_int_value(static_cast<std::uint32_t>(*i));
    } else if (const std::uint32_t *u = std::get_if<std::uint32_t>(&*value)) {
        metric.set_int_value(*u);
    } else if (const float *f = std::get_if<float>(&*value)) {
        metric.set_float_value(*f);
    } else {
        metric.set_string_value(std::get<std::string>(*value));
    }
}

// A metric of a device: name, time, value and quality; a birth adds the
// datatype and the unit.
void FillMetric(Metric &metric, const MetricDefinition &definition, const Reading &reading, bool birth) {
    metric.set_name(MetricName(definition.tag));
    metric.set_timestamp(EpochMilliseconds(reading.readAt));
    if (birth) metric.set_datatype(DatatypeOf(definition.kind));
    SetValue(metric, reading.value);
    PropertySet &properties = *metric.mutable_properties();
    AddQuality(properties, reading.quality);
    if (birth && !definition.unit.empty()) {
        properties.add_keys(std::string(kUnitProperty));
        vidid::sparkplug::Payload::PropertyValue &unit = *properties.add_values();
        unit.set_type(kString);
        unit.set_string_value(definition.unit);
    }
}

vidid::sparkplug::Payload Stamped(SystemTime now) {
    vidid::sparkplug::Payload payload;
    payload.set_timestamp(EpochMilliseconds(now));
    return payload;
}

Metric &AddNodeMetric(vidid::sparkplug::Payload &payload, std::string_view name, Datatype datatype,
                      SystemTime now) {
    Metric &metric = *payload.add_metrics();
    metric.set_name(std::string(name));
    metric.set_timestamp(EpochMilliseconds(now));
    metric.set_datatype(datatype);
    return metric;
}

}  // namespace

Datatype DatatypeOf(ValueKind kind) {
    switch (kind) {
        case ValueKind::kBoolean: return kBoolean;
        case ValueKind::kInt16: return kInt16;
        case ValueKind::kUInt16: return kUInt16;
        case ValueKind::kInt32: return kInt32;
        case ValueKind::kUInt32: return kUInt32;
        case ValueKind::kFloat: return kFloat;
        case ValueKind::kString: return kString;
    }
    return kString;
}

std::string MetricName(std::string_view tag) {
    std::string name(tag);
    std::replace(name.begin(), name.end(), '.', '/');
    return name;
}

bool Fits(ValueKind kind, const Value &value) {
    switch (kind) {
        case ValueKind::kBoolean: return std::holds_alternative<bool>(value);
        case ValueKind::kInt16: {
            const std::int32_t *i = std::get_if<std::int32_t>(&value);
            return i != nullptr && *i >= std::numeric_limits<std::int16_t>::min() &&
                   *i <= std::numeric_limits<std::int16_t>::max();
        }
        case ValueKind::kUInt16: {
            const std::uint32_t *u = std::get_if<std::uint32_t>(&value);
            return u != nullptr && *u <= std::numeric_limits<std::uint16_t>::max();
        }
        case ValueKind::kInt32: return std::holds_alternative<std::int32_t>(value);
        case ValueKind::kUInt32: return std::holds_alternative<std::uint32_t>(value);
        case ValueKind::kFloat: return std::holds_alternative<float>(value);
        case ValueKind::kString: {
            const std::string *s = std::get_if<std::string>(&value);
            return s != nullptr && ValidUtf8(*s);
        }
    }
    return false;
}

bool Same(const std::optional<Value> &a, const std::optional<Value> &b) {
    if (!a || !b) return !a && !b;
    const float *x = std::get_if<float>(&*a);
    const float *y = std::get_if<float>(&*b);
    if (x != nullptr && y != nullptr) {
        return std::bit_cast<std::uint32_t>(*x) == std::bit_cast<std::uint32_t>(*y);
    }
    return *a == *b;
}

std::uint64_t EpochMilliseconds(SystemTime time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

std::string NodeBirth(std::uint8_t bdSeq, SystemTime now) {
    vidid::sparkplug::Payload payload = Stamped(now);
    payload.set_seq(0);
    AddNodeMetric(payload, kBdSeqMetric, kInt64, now).set_long_value(bdSeq);
    AddNodeMetric(payload, kRebirthMetric, kBoolean, now).set_boolean_value(false);
    return payload.SerializeAsString();
}

std::string NodeDeath(std::uint8_t bdSeq, SystemTime now) {
    vidid::sparkplug::Payload payload = Stamped(now);
    AddNodeMetric(payload, kBdSeqMetric, kInt64, now).set_long_value(bdSeq);
    return payload.SerializeAsString();
}

std::string DeviceBirth(const DeviceDefinition &device, std::span<const Reading> every, std::uint8_t seq,
                        SystemTime now) {
    vidid::sparkplug::Payload payload = Stamped(now);
    payload.set_seq(seq);
    for (std::size_t i = 0; i < device.metrics.size() && i < every.size(); ++i) {
        FillMetric(*payload.add_metrics(), device.metrics[i], every[i], true);
    }
    return payload.SerializeAsString();
}

std::string DeviceData(const DeviceDefinition &device, std::span<const std::uint32_t> metrics,
                       std::span<const Reading> every, std::uint8_t seq, SystemTime now) {
    vidid::sparkplug::Payload payload = Stamped(now);
    payload.set_seq(seq);
    for (const std::uint32_t i : metrics) {
        if (i < device.metrics.size() && i < every.size()) {
            FillMetric(*payload.add_metrics(), device.metrics[i], every[i], false);
        }
    }
    return payload.SerializeAsString();
}

std::string DeviceDeath(std::uint8_t seq, SystemTime now) {
    vidid::sparkplug::Payload payload = Stamped(now);
    payload.set_seq(seq);
    return payload.SerializeAsString();
}

NodeCommand ReadNodeCommand(std::string_view payload) {
    NodeCommand command;
    vidid::sparkplug::Payload decoded;
    if (!decoded.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) return command;
    command.decoded = true;
    for (const Metric &metric : decoded.metrics()) {
        if (metric.name() == kRebirthMetric && metric.has_boolean_value()) {
            command.rebirth = command.rebirth || metric.boolean_value();
        } else {
            command.ignored.push_back(metric.name());
        }
    }
    return command;
}

}  // namespace vidid::cli::gateway::mqtt
