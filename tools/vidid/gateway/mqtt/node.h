// SPDX-License-Identifier: MIT
// What the edge node publishes, as its feeders see it: the devices (one per
// line) and their metrics, and per scan cycle the values read with their
// quality and time. The plant's scan classes feed this; the node knows no
// driver, no line and no tag type beyond the value kinds below.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vidid::cli::gateway::mqtt {

// The kinds of value a tag can have on the wire; each maps onto one Sparkplug
// datatype (sparkplug.h, docs/mqtt.md).
enum class ValueKind { kBoolean, kInt16, kUInt16, kInt32, kUInt32, kFloat, kString };

// A value of one of the kinds: bool for Boolean, int32 for Int16 and Int32,
// uint32 for UInt16 and UInt32, float, string.
using Value = std::variant<bool, std::int32_t, std::uint32_t, float, std::string>;

// The numbers the Quality property carries.
enum class Quality : std::int32_t { kBad = 0, kGood = 192, kStale = 500 };

struct MetricDefinition {
    std::string tag;  // the tag's name; its dots become the metric's folders
    ValueKind kind = ValueKind::kUInt16;
    std::string unit;  // the engineering unit; empty for none
    bool writable = false;  // hosts may write it with a DCMD
};

struct DeviceDefinition {
    std::string id;  // the Sparkplug device id: the line's name
    std::vector<MetricDefinition> metrics;
};

using SystemTime = std::chrono::system_clock::time_point;

// One metric's reading: the value (none when nothing could be read), its
// quality and the time it was read.
struct Sample {
    std::uint32_t metric = 0;  // index into the device's metrics
    std::optional<Value> value;
    Quality quality = Quality::kGood;
    SystemTime readAt{};
};

// The input side. Devices are numbered in the order they were configured.
// Every call may come from any thread. A call that returns false changed
// nothing and says why in error.
class Feed {
public:
    virtual ~Feed() = default;
    // The device can be read (at start, or again after a loss): every one of
    // its metrics, which its DBIRTH carries.
    virtual bool Online(std::size_t device, std::span<const Sample> every, std::string &error) = 0;
    // One scan cycle of an online device: the values read, of any of its
    // metrics. Those whose value or quality differ from what the hosts were
    // last sent go out together in one DDATA.
    virtual bool Cycle(std::size_t device, std::span<const Sample> read, std::string &error) = 0;
    // The line is lost: DDEATH, until Online again.
    virtual bool Lost(std::size_t device, std::string &error) = 0;
};

// The output side: a host's DCMD asks to write a writable metric with a
// value of its kind (the node checked both). The handler runs on the node's
// connection thread and must not wait for the line: it queues the write.
// Whatever became of it, the feeder's next Cycle with that metric carries
// the value read back, and the node sends it even when it is unchanged, so
// that a host never takes a refused or failed write for done.
struct DeviceCommand {
    std::size_t device = 0;
    std::uint32_t metric = 0;
    Value value;
};
using CommandHandler = std::function<void(const DeviceCommand &command)>;

}  // namespace vidid::cli::gateway::mqtt
