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

// Keys and values are two parallel lists: the value at an index belongs to the key at the same
// index, so the two adds have to stay paired. FillMetric calls this first, which puts Quality at
// index 0.
void AddQuality(PropertySet &properties, Quality quality) {
    properties.add_keys(std::string(kQualityProperty));
    vidid::sparkplug::Payload::PropertyValue &value = *properties.add_values();
    value.set_type(kInt32);
    // An Int32 travels as its two's complement in the uint32 field.
    value.set_int_value(static_cast<std::uint32_t>(static_cast<std::int32_t>(quality)));
}

// The field follows the type the value holds, not the metric's kind. A caller must pass a value
// that meets Fits for the kind; otherwise it goes out in a field that the birth's datatype does
// not describe.
void SetValue(Metric &metric, const std::optional<Value> &value) {
    if (!value) {
        // A null metric leaves the value field unset. The quality that FillMetric adds afterwards
        // still reaches the host.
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
    // Data messages leave out datatype and unit, so a host needs the birth to interpret them.
    if (birth) metric.set_datatype(DatatypeOf(definition.kind));
    SetValue(metric, reading.value);
    PropertySet &properties = *metric.mutable_properties();
    AddQuality(properties, reading.quality);
    // An empty unit adds no property at all. Otherwise the unit lands at index 1 of both lists,
    // after Quality.
    if (birth && !definition.unit.empty()) {
        properties.add_keys(std::string(kUnitProperty));
        vidid::sparkplug::Payload::PropertyValue &unit = *properties.add_values();
        unit.set_type(kString);
        unit.set_string_value(definition.unit);
    }
}

// The payload's own time is when the message is built, while FillMetric stamps a metric with the
// time it was read. For historical data the two can lie far apart.
vidid::sparkplug::Payload Stamped(SystemTime now) {
    vidid::sparkplug::Payload payload;
    payload.set_timestamp(EpochMilliseconds(now));
    return payload;
}

// Returns the metric inside the payload with no value yet; the caller sets the field that matches
// the datatype. The reference is good as long as the payload lives.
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
    // Reached only by a number outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind lacks its case.
    return kString;
}

// The mapping cannot be undone: "a.b" and "a/b" both give "a/b", so two tags that differ only in
// this would share one metric name.
std::string MetricName(std::string_view tag) {
    std::string name(tag);
    std::replace(name.begin(), name.end(), '.', '/');
    return name;
}

// Both the type held and the range count. 40000 held as int32 is no Int16, being above 32767, and
// 5 held as uint32 is no Int16 either, since signed kinds want the int32 alternative.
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
    // Two missing values are the same; a missing one against a present one is a change.
    if (!a || !b) return !a && !b;
    const float *x = std::get_if<float>(&*a);
    const float *y = std::get_if<float>(&*b);
    if (x != nullptr && y != nullptr) {
        // With == a NaN would differ from itself and count as a change on every comparison. By
        // bits, 0.0 (0x00000000) and -0.0 (0x80000000) differ.
        return std::bit_cast<std::uint32_t>(*x) == std::bit_cast<std::uint32_t>(*y);
    }
    // Values of different types compare unequal here, even when their numbers agree.
    return *a == *b;
}

std::uint64_t EpochMilliseconds(SystemTime time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // A time before 1970 becomes 0. Cast straight to unsigned, -1 ms would turn into
    // 18446744073709551615.
    return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

// The bdSeq must be the one given to NodeDeath for the same connection, because a host pairs a
// death with its birth by that number. The messages after this one count on from seq 0.
std::string NodeBirth(std::uint8_t bdSeq, SystemTime now, std::optional<std::uint64_t> dropped) {
    vidid::sparkplug::Payload payload = Stamped(now);
    payload.set_seq(0);
    AddNodeMetric(payload, kBdSeqMetric, kInt64, now).set_long_value(bdSeq);
    AddNodeMetric(payload, kRebirthMetric, kBoolean, now).set_boolean_value(false);
    // A count of 0 is still sent; only an absent one leaves the metric out.
    if (dropped) AddNodeMetric(payload, kDroppedMetric, kUInt64, now).set_long_value(*dropped);
    return payload.SerializeAsString();
}

// No seq is set: as the will, this message is handed over at connect, before the birth that starts
// the count.
std::string NodeDeath(std::uint8_t bdSeq, SystemTime now) {
    vidid::sparkplug::Payload payload = Stamped(now);
    AddNodeMetric(payload, kBdSeqMetric, kInt64, now).set_long_value(bdSeq);
    return payload.SerializeAsString();
}

std::string DeviceBirth(const DeviceDefinition &device, std::span<const Reading> every, std::uint8_t seq,
                        SystemTime now) {
    vidid::sparkplug::Payload payload = Stamped(now);
    payload.set_seq(seq);
    // The readings run parallel to the device's metrics, reading i for metric i. If the lists
    // differ in length the shorter one ends the loop, and the metrics beyond it are missing from
    // the birth.
    for (std::size_t i = 0; i < device.metrics.size() && i < every.size(); ++i) {
        FillMetric(*payload.add_metrics(), device.metrics[i], every[i], true);
    }
    return payload.SerializeAsString();
}

std::string DeviceData(const DeviceDefinition &device, std::span<const std::uint32_t> metrics,
                       std::span<const Reading> every, std::uint8_t seq, SystemTime now,
                       bool historical) {
    vidid::sparkplug::Payload payload = Stamped(now);
    payload.set_seq(seq);
    // The numbers index both the definitions and the readings, so `every` is the device's full
    // list and not one entry per number given: {2, 5} takes every[2] and every[5]. A number out of
    // range is skipped.
    for (const std::uint32_t i : metrics) {
        if (i < device.metrics.size() && i < every.size()) {
            Metric &metric = *payload.add_metrics();
            FillMetric(metric, device.metrics[i], every[i], false);
            // Live data leaves the flag unset rather than sending false.
            if (historical) metric.set_is_historical(true);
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
    // On failure the command goes back with decoded false, no rebirth and nothing ignored.
    if (!decoded.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) return command;
    command.decoded = true;
    for (const Metric &metric : decoded.metrics()) {
        // A Rebirth without a boolean value does not count as a request and is listed among the
        // ignored names.
        if (metric.name() == kRebirthMetric && metric.has_boolean_value()) {
            // One true is enough: true followed by false still asks for a rebirth. A lone false
            // asks for nothing and is not listed as ignored.
            command.rebirth = command.rebirth || metric.boolean_value();
        } else {
            command.ignored.push_back(metric.name());
        }
    }
    return command;
}

namespace {

CommandMetric::Field FieldOf(const Metric &metric) {
    using Field = CommandMetric::Field;
    // Null is tested first, so it wins over a value field set in the same metric, and CommandValue
    // then refuses the metric as carrying no value.
    if (metric.is_null()) return Field::kNull;
    switch (metric.value_case()) {
        case Metric::kIntValue: return Field::kInt;
        case Metric::kLongValue: return Field::kLong;
        case Metric::kFloatValue: return Field::kFloat;
        case Metric::kDoubleValue: return Field::kDouble;
        case Metric::kBooleanValue: return Field::kBoolean;
        case Metric::kStringValue: return Field::kString;
        case Metric::VALUE_NOT_SET: return Field::kNone;
        // Other value fields become kOther, which matches no kind, so CommandValue refuses them
        // with a reason.
        default: return Field::kOther;
    }
}

// An integer field as a signed number: int_value holds Int8 to Int32 in two's
// complement over 32 bits, long_value Int64 over 64.
std::int64_t Signed(const CommandMetric &metric) {
    if (metric.field == CommandMetric::Field::kInt) {
        // The narrowing brings back the sign: 4294967291 in int_value becomes -5. Taken as 64 bits
        // it would stay a large positive number.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(metric.integer));
    }
    return static_cast<std::int64_t>(metric.integer);
}

// Checks an integer against the kind's range and stores it in the type Fits expects. On false,
// value is left as it was and why is set.
bool IntegerValue(ValueKind kind, const CommandMetric &metric, Value &value, std::string &why) {
    if (metric.field != CommandMetric::Field::kInt && metric.field != CommandMetric::Field::kLong) {
        why = "an integer travels in int_value or long_value";
        return false;
    }
    const bool isSigned = kind == ValueKind::kInt16 || kind == ValueKind::kInt32;
    const std::int64_t low = kind == ValueKind::kInt16   ? std::numeric_limits<std::int16_t>::min()
                             : kind == ValueKind::kInt32 ? std::numeric_limits<std::int32_t>::min()
                                                         : 0;
    const std::int64_t high = kind == ValueKind::kInt16    ? std::numeric_limits<std::int16_t>::max()
                              : kind == ValueKind::kInt32  ? std::numeric_limits<std::int32_t>::max()
                              : kind == ValueKind::kUInt16 ? std::numeric_limits<std::uint16_t>::max()
                                                           : std::numeric_limits<std::uint32_t>::max();
    // Unsigned kinds are compared in their raw 64 bits, before the conversion to signed. For
    // UInt16, 65536 is above 65535 and so is wide.
    const bool wide = !isSigned && metric.integer > static_cast<std::uint64_t>(high);
    const std::int64_t number = isSigned ? Signed(metric) : static_cast<std::int64_t>(metric.integer);
    if (wide || number < low || number > high) {
        // Unsigned kinds print the raw number, so 18446744073709551615 appears as itself and not
        // as -1.
        why = "the value " + (isSigned ? std::to_string(number) : std::to_string(metric.integer)) +
              " is out of the metric's range";
        return false;
    }
    // Value has no 64-bit alternative; the cast picks the one for the kind, and the range check
    // above ensures that it loses nothing.
    if (isSigned) {
        value = static_cast<std::int32_t>(number);
    } else {
        value = static_cast<std::uint32_t>(number);
    }
    return true;
}

}  // namespace

bool ReadDeviceCommand(std::string_view payload, std::vector<CommandMetric> &metrics) {
    vidid::sparkplug::Payload decoded;
    if (!decoded.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) return false;
    // Cleared only after a successful decode, so a payload that fails to parse leaves the caller's
    // list alone.
    metrics.clear();
    for (const Metric &metric : decoded.metrics()) {
        CommandMetric command;
        if (metric.has_name()) command.name = metric.name();
        if (metric.has_datatype()) command.datatype = metric.datatype();
        command.field = FieldOf(metric);
        // A getter for a field that is not set gives its default, so these members are filled for
        // every metric, and only the one that command.field names means anything.
        command.integer = metric.has_int_value() ? metric.int_value() : metric.long_value();
        // Widening a float to double is exact, so CommandValue's cast back gives the float that
        // was sent.
        command.real = metric.has_float_value() ? metric.float_value() : metric.double_value();
        command.boolean = metric.boolean_value();
        command.text = metric.string_value();
        metrics.push_back(std::move(command));
    }
    return true;
}

bool CommandValue(ValueKind kind, const CommandMetric &metric, Value &value, std::string &why) {
    using Field = CommandMetric::Field;
    // A datatype left out is accepted and the value field decides. One that is given must match
    // exactly: an Int16 metric (2) refuses a claim of Int32 (3), even for the value 5.
    if (metric.datatype && *metric.datatype != DatatypeOf(kind)) {
        why = "datatype " + std::to_string(*metric.datatype) + " is not the metric's (" +
              std::to_string(DatatypeOf(kind)) + ")";
        return false;
    }
    if (metric.field == Field::kNone || metric.field == Field::kNull) {
        why = "it carries no value";
        return false;
    }
    switch (kind) {
        case ValueKind::kBoolean:
            // A break here and in the cases below leads to the shared reason after the switch.
            if (metric.field != Field::kBoolean) break;
            value = metric.boolean;
            return true;
        case ValueKind::kFloat:
            // A double is refused rather than rounded to the metric's float.
            if (metric.field != Field::kFloat) break;
            value = static_cast<float>(metric.real);
            return true;
        case ValueKind::kString:
            if (metric.field != Field::kString) break;
            if (!ValidUtf8(metric.text)) {
                why = "the string is not UTF-8";
                return false;
            }
            value = metric.text;
            return true;
        default: return IntegerValue(kind, metric, value, why);
    }
    why = "its value is not of the metric's datatype";
    return false;
}

}  // namespace vidid::cli::gateway::mqtt
