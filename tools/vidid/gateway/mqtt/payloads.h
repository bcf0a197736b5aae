// SPDX-License-Identifier: MIT
// The Sparkplug B payloads the edge node sends, encoded with the messages of
// sparkplug_b.proto, and the one command it reads (a node's Rebirth). Metric
// names are the tags' with dots as folders; each value kind has one datatype.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/mqtt/node.h"

namespace vidid::cli::gateway::mqtt {

// Sparkplug datatype numbers.
enum Datatype : std::uint32_t {
    kInt16 = 2,
    kInt32 = 3,
    kInt64 = 4,
    kUInt16 = 6,
    kUInt32 = 7,
    kUInt64 = 8,
    kFloat = 9,
    kBoolean = 11,
    kString = 12,
};

inline constexpr std::string_view kBdSeqMetric = "bdSeq";
inline constexpr std::string_view kRebirthMetric = "Node Control/Rebirth";
inline constexpr std::string_view kQualityProperty = "Quality";
inline constexpr std::string_view kUnitProperty = "engUnit";

Datatype DatatypeOf(ValueKind kind);
// The tag's name with every '.' as '/', the folder separator of host applications.
std::string MetricName(std::string_view tag);
// Whether the value is of the kind's type and in its range (an Int16 in
// -32768..32767, a UInt16 up to 65535, a string of UTF-8).
bool Fits(ValueKind kind, const Value &value);
// The same value to a host: floats compare by their bits, so that NaN is no
// change and -0 is one.
bool Same(const std::optional<Value> &a, const std::optional<Value> &b);
std::uint64_t EpochMilliseconds(SystemTime time);

// A metric's state as the payloads carry it.
struct Reading {
    std::optional<Value> value;
    Quality quality = Quality::kGood;
    SystemTime readAt{};
};

inline constexpr std::string_view kDroppedMetric = "Store and Forward/Dropped";

// NBIRTH: seq 0, bdSeq and Node Control/Rebirth (false); with a
// store-and-forward buffer, the changes it dropped for room (UInt64).
std::string NodeBirth(std::uint8_t bdSeq, SystemTime now,
                      std::optional<std::uint64_t> dropped = std::nullopt);
// NDEATH (the will, and the last message of a planned stop): bdSeq only.
std::string NodeDeath(std::uint8_t bdSeq, SystemTime now);
// DBIRTH: every metric with its datatype, unit, quality, value and time.
std::string DeviceBirth(const DeviceDefinition &device, std::span<const Reading> every, std::uint8_t seq,
                        SystemTime now);
// DDATA: the metrics given (index into the device's), value, quality and
// time; historical ones (sent late, from the store-and-forward buffer) say so.
std::string DeviceData(const DeviceDefinition &device, std::span<const std::uint32_t> metrics,
                       std::span<const Reading> every, std::uint8_t seq, SystemTime now,
                       bool historical = false);
// DDEATH: time and seq.
std::string DeviceDeath(std::uint8_t seq, SystemTime now);

// What an NCMD asks: a rebirth, and the names of the metrics it does not act on.
struct NodeCommand {
    bool decoded = false;
    bool rebirth = false;
    std::vector<std::string> ignored;
};
NodeCommand ReadNodeCommand(std::string_view payload);

// One metric of a DCMD as it came: its name (none when it named only an
// alias), the datatype it claimed, and its value field.
struct CommandMetric {
    enum class Field { kNone, kNull, kInt, kLong, kFloat, kDouble, kBoolean, kString, kOther };
    std::optional<std::string> name;
    std::optional<std::uint32_t> datatype;
    Field field = Field::kNone;
    std::uint64_t integer = 0;  // int_value or long_value
    double real = 0;            // float_value or double_value
    bool boolean = false;
    std::string text;
};
// The metrics of a DCMD; false when it is no Sparkplug B payload.
bool ReadDeviceCommand(std::string_view payload, std::vector<CommandMetric> &metrics);
// The value a DCMD metric asks for, as the metric's kind: its datatype, when
// given, must be the kind's; its field one that the datatype travels in, the
// value in the kind's range. False with the reason otherwise.
bool CommandValue(ValueKind kind, const CommandMetric &metric, Value &value, std::string &why);

}  // namespace vidid::cli::gateway::mqtt
