// SPDX-License-Identifier: MIT
// The Sparkplug B topic names of one edge node: namespace spBv1.0, the group
// id, the message type, the edge node id and, for a device's messages, the
// device id (one device per line).
#pragma once

#include <string>
#include <string_view>

namespace vidid::cli::gateway::mqtt {

inline constexpr std::string_view kNamespace = "spBv1.0";

struct NodeId {
    std::string group;
    std::string node;
};

// Whether an id may stand in a topic: not empty, UTF-8, and without '/', '+',
// '#' or control characters, which would change what the topic means.
bool ValidId(std::string_view id, std::string &error);

// spBv1.0/<group>/<type>/<node>, and with /<device> after it.
std::string NodeTopic(const NodeId &id, std::string_view type);
std::string DeviceTopic(const NodeId &id, std::string_view type, std::string_view device);

// What a message that arrived for this node is: NCMD, or a device's DCMD
// (with the device id), or neither.
struct Addressed {
    enum class Kind { kOther, kNodeCommand, kDeviceCommand };
    Kind kind = Kind::kOther;
    std::string device;
};
Addressed Classify(const NodeId &id, std::string_view topic);

}  // namespace vidid::cli::gateway::mqtt
