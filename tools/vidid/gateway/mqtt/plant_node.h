// SPDX-License-Identifier: MIT
// A plant as the edge node publishes it: a device per line, a metric per
// tag, each tag's type as one of the node's value kinds, and a tag's reading
// as the sample of its metric. docs/mqtt.md has the map of types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/mqtt/node.h"
#include "plant/plant.h"
#include "plant/reading.h"
#include "plant/write.h"

namespace vidid::cli::gateway::mqtt {

// The value kind a tag's type goes out as: a scaled tag, KG and KT as Float;
// KF as Int16; KH, KY, KM, KC and BCD as UInt16 (KY as its word, high byte
// first); bool as Boolean; int32 and uint32 as Int32 and UInt32; KS as String.
ValueKind KindOf(const plant::Tag &tag);

// One device per line of the plant, in its order, named after the line; its
// metrics are the line's tags in the order of the file.
std::vector<DeviceDefinition> DevicesOf(const plant::Plant &plant);

// Where each tag of the plant is among the devices' metrics.
struct MetricPlace {
    std::size_t device = 0;
    std::uint32_t metric = 0;
};
std::vector<MetricPlace> MetricPlaces(const plant::Plant &plant);

// The sample of a tag's reading: its value in the tag's kind where the
// reading has one, its quality, and the time it was read.
Sample SampleOf(const plant::Tag &tag, std::uint32_t metric, const plant::TagReading &reading);

// The writes a host's command asks of a tag: its value, of the metric's
// kind, through the tag's own rules and the line's policy (plant/write.h);
// refused with the reason for a value of another kind.
plant::WritePlan PlanCommand(const plant::Tag &tag, const plant::Policy &policy, const Value &value);

}  // namespace vidid::cli::gateway::mqtt
