// SPDX-License-Identifier: MIT
// The plant and the edge node joined: each line's scan cycles become the
// node's Online, Cycle and Lost for its device, and hosts' commands become
// writes through each line's queue, by the tag's rules and the line's
// policy, each followed by a read back of the tag that the node then sends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/line.h"
#include "gateway/mqtt/node.h"
#include "gateway/mqtt/edge_node.h"
#include "gateway/mqtt/plant_node.h"
#include "gateway/queue.h"
#include "gateway/scan.h"
#include "plant/plant.h"

namespace vidid::cli::gateway::mqtt {

// The node's options from the plant's [mqtt] table, its lines and tags; the
// commands are the caller's to set.
NodeOptions NodeOptionsOf(const plant::Plant &plant);

class PlantFeed {
public:
    using Say = Line::Say;

    // `queues`: each line's, in the plant's order.
    PlantFeed(const plant::Plant &plant, Feed &node, std::vector<Queue *> queues, Say say);
    ~PlantFeed() { Stop(); }
    PlantFeed(const PlantFeed &) = delete;
    PlantFeed &operator=(const PlantFeed &) = delete;

    // On line `line`'s thread once a scan cycle has ended: the line's tags and
    // its state. A line that is lost is the device's death; one that answers
    // again (a tag good, or a failure that is not the line's) its birth.
    void CycleEnded(std::size_t line, Line::State state, const std::vector<ScannedTag> &tags);

    // The node's command handler: queues the command and returns at once.
    void Command(const DeviceCommand &command);
    // No more cycles go to the node; the commands still queued are read back
    // without being written, and the writer's thread ends. Before the node
    // stops, and before the lines' queues do.
    void Stop();

private:
    void Write();  // the writer's thread
    void Execute(const DeviceCommand &command);
    plant::TagReading ReadBack(std::size_t tag);
    std::size_t TagAt(std::size_t device, std::uint32_t metric) const;
    std::vector<Sample> SamplesOf(const std::vector<ScannedTag> &tags) const;

    const plant::Plant &plant_;
    Feed &node_;
    const std::vector<Queue *> queues_;
    Say say_;
    const std::vector<MetricPlace> places_;  // of each tag
    std::vector<std::vector<std::size_t>> tagsOf_;  // each device's tags, by metric

    std::mutex onlineMutex_;
    std::vector<bool> online_;  // each line's device, as last told to the node
    bool feeding_ = true;       // until Stop

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<DeviceCommand> commands_;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace vidid::cli::gateway::mqtt
