// SPDX-License-Identifier: MIT
#include "gateway/mqtt/topics.h"

#include "gateway/mqtt/text.h"

namespace vidid::cli::gateway::mqtt {

bool ValidId(std::string_view id, std::string &error) {
    if (id.empty()) {
        error = "an id may not be empty";
        return false;
    }
    if (!ValidUtf8(id)) {
        error = "an id must be UTF-8";
        return false;
    }
    for (const char c : id) {
        if (c == '/' || c == '+' || c == '#') {
            error = "'" + std::string(id) + "' holds '" + c +
                    "', which MQTT topics keep for levels and wildcards";
            return false;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            error = "an id may not hold control characters";
            return false;
        }
    }
    return true;
}

std::string NodeTopic(const NodeId &id, std::string_view type) {
    std::string topic(kNamespace);
    topic.append("/").append(id.group).append("/").append(type).append("/").append(id.node);
    return topic;
}

std::string DeviceTopic(const NodeId &id, std::string_view type, std::string_view device) {
    return NodeTopic(id, type).append("/").append(device);
}

Addressed Classify(const NodeId &id, std::string_view topic) {
    Addressed addressed;
    const std::string node = NodeTopic(id, "NCMD");
    if (topic == node) {
        addressed.kind = Addressed::Kind::kNodeCommand;
        return addressed;
    }
    const std::string device = NodeTopic(id, "DCMD") + "/";
    if (topic.size() > device.size() && topic.starts_with(device)) {
        addressed.kind = Addressed::Kind::kDeviceCommand;
        addressed.device = std::string(topic.substr(device.size()));
    }
    return addressed;
}

}  // namespace vidid::cli::gateway::mqtt
