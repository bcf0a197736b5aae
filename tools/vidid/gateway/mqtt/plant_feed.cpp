// SPDX-License-Identifier: MIT
#include "gateway/mqtt/plant_feed.h"

#include <future>

#include "gateway/tag_write.h"

namespace vidid::cli::gateway::mqtt {
namespace {

// A line request run through the line's queue; 0A-like when it stops.
LineOutcome RunQueued(Queue &queue, LineRequest request) {
    // The future is taken before the push, since after it the job is in the queue's hands. get()
    // then blocks until the line has answered, so this belongs on the writer thread and not on the
    // node's connection thread.
    Job job{std::move(request), Clock::now(), {}};
    std::future<LineOutcome> outcome = job.outcome.get_future();
    if (!queue.Push(job)) return {Cause::kPortClosed, false, {}, {}};
    return outcome.get();
}

}  // namespace

// The plant must have its mqtt settings: they are dereferenced without a test.
NodeOptions NodeOptionsOf(const plant::Plant &plant) {
    const plant::MqttSettings &mqtt = *plant.mqtt;
    NodeOptions options;
    options.id = {mqtt.groupId, mqtt.nodeId};
    // CycleEnded passes a line's index on as the device number, so the devices have to stand in
    // the order of plant.lines.
    options.devices = DevicesOf(plant);
    options.broker.host = mqtt.host;
    options.broker.port = mqtt.port;
    options.broker.clientId = mqtt.clientId;
    // Any fraction of a second is cut off.
    options.broker.keepAlive = std::chrono::duration_cast<std::chrono::seconds>(mqtt.keepAlive);
    options.broker.version = mqtt.version5 ? MqttVersion::kV5 : MqttVersion::kV311;
    options.broker.caFile = mqtt.caFile;
    options.broker.certFile = mqtt.certFile;
    options.broker.keyFile = mqtt.keyFile;
    options.broker.username = mqtt.username;
    options.broker.password = {mqtt.passwordFile, mqtt.passwordEnv};
    options.stateFile = mqtt.stateFile;
    options.primaryHost = mqtt.primaryHost.value_or("");
    options.bufferFile = mqtt.bufferFile;
    options.bufferLimit = mqtt.bufferLimit;
    return options;
}

PlantFeed::PlantFeed(const plant::Plant &plant, Feed &node, std::vector<Queue *> queues, Say say)
    : plant_(plant), node_(node), queues_(std::move(queues)), say_(std::move(say)),
      places_(MetricPlaces(plant)), tagsOf_(plant.lines.size()),
      online_(plant.lines.size(), false) {
    for (std::size_t tag = 0; tag < plant.tags.size(); ++tag) {
        // The reverse of places_: tagsOf_[device][metric] gives the tag back. Appending in the
        // plant's order works only while MetricPlaces numbers a device's metrics in that same
        // order.
        tagsOf_[places_[tag].device].push_back(tag);
    }
    // Started last, because Write soon reaches the tables filled above.
    writer_ = std::thread([this] { Write(); });
}

std::vector<Sample> PlantFeed::SamplesOf(const std::vector<ScannedTag> &tags) const {
    std::vector<Sample> samples;
    for (const ScannedTag &scanned : tags) {
        // The tag number is plant-wide, while the sample needs the metric's index within its
        // device.
        samples.push_back(SampleOf(plant_.tags[scanned.tag], places_[scanned.tag].metric,
                                   scanned.reading));
    }
    return samples;
}

void PlantFeed::CycleEnded(std::size_t line, Line::State state,
                           const std::vector<ScannedTag> &tags) {
    bool answered = false;
    for (const ScannedTag &scanned : tags) {
        const plant::TagReading &reading = scanned.reading;
        // One tag is enough to show that the controller answers: a reading that is not bad, or a
        // failure whose cause is not the line's. If all fail with line causes, the device is not
        // announced.
        answered = answered || reading.quality != plant::Quality::kBad ||
                   (reading.result != NUV_DONE && !LineFailure(reading.cause));
    }
    std::string error;
    bool fed = true;
    {
        // Held across the calls to the node, so that births, data and deaths keep their order and
        // Stop waits for a call under way.
        const std::lock_guard<std::mutex> lock(onlineMutex_);
        if (!feeding_) return;
        if (state == Line::State::kLost) {
            if (online_[line]) fed = node_.Lost(line, error);
            // Cleared even if Lost failed, so further lost cycles do not report the loss again.
            online_[line] = false;
        } else if (online_[line]) {
            fed = node_.Cycle(line, SamplesOf(tags), error);
        } else if (answered && state == Line::State::kUp) {
            fed = node_.Online(line, SamplesOf(tags), error);
            // Set only when the birth was accepted; otherwise the next answered cycle tries again.
            online_[line] = fed;
        }
    }
    if (!fed) say_("edge node: line " + plant_.lines[line].name + ": " + error);
}

void PlantFeed::Command(const DeviceCommand &command) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A command that comes after the stop is dropped without a write or a read back.
    if (stopping_) return;
    commands_.push_back(command);
    ready_.notify_one();
}

void PlantFeed::Stop() {
    {
        const std::lock_guard<std::mutex> lock(onlineMutex_);
        // Scan cycles are shut off first. The writer then works off the commands still queued, and
        // the join waits for that, so the node and the line queues must outlive this call.
        feeding_ = false;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        ready_.notify_one();
    }
    if (writer_.joinable()) writer_.join();
}

void PlantFeed::Write() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        ready_.wait(lock, [&] { return stopping_ || !commands_.empty(); });
        // The wait ended with nothing queued, so it is a stop. Commands still waiting at the stop
        // are executed first.
        if (commands_.empty()) return;
        const DeviceCommand command = commands_.front();
        commands_.pop_front();
        // Execute takes mutex_ itself and may wait long for the line; holding it here would
        // deadlock there and block Command.
        lock.unlock();
        Execute(command);
        lock.lock();
    }
}

std::size_t PlantFeed::TagAt(std::size_t device, std::uint32_t metric) const {
    // The number of tags stands for "no such tag"; Execute tests for it and drops the command.
    if (device >= tagsOf_.size() || metric >= tagsOf_[device].size()) return plant_.tags.size();
    return tagsOf_[device][metric];
}

// The write, then the tag read back, which the node sends whatever it holds:
// a refused or failed write shows as the value the controller still has.
void PlantFeed::Execute(const DeviceCommand &command) {
    const std::size_t index = TagAt(command.device, command.metric);
    if (index >= plant_.tags.size()) return;
    const plant::Tag &tag = plant_.tags[index];
    const plant::Line &line = plant_.lines[tag.line];
    bool stopping = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping = stopping_;
    }
    const plant::WritePlan plan = PlanCommand(tag, line.policy, command.value);
    // Even when stopping or refused, the flow goes on to the read back below, so the host learns
    // the value that holds.
    if (stopping) {
        say_("edge node: a command for " + tag.name + " not written: the gateway stops");
    } else if (!plan.value) {
        say_("edge node: a command for " + tag.name + " refused: " + plan.why);
    } else if (const std::optional<LineRequest> request = RequestOf(*plan.value)) {
        const LineOutcome outcome = RunQueued(*queues_[tag.line], *request);
        if (!outcome.Done()) {
            say_("edge node: a command for " + tag.name + " failed: " +
                 (outcome.forbidden ? std::string("the line's policy refused it")
                                    : std::string(CauseName(outcome.cause))) +
                 (outcome.reason.empty() ? "" : " (" + outcome.reason + ")"));
        }
    }
    const Sample sample = SampleOf(tag, command.metric, ReadBack(index));
    std::string error;
    if (!node_.Cycle(command.device, {&sample, 1}, error)) {
        say_("edge node: " + tag.name + " read back, not sent: " + error);
    }
}

plant::TagReading PlantFeed::ReadBack(std::size_t index) {
    const plant::Tag &tag = plant_.tags[index];
    LineRequest read;
    // Words are numbered through all blocks: db 2, word 10 becomes 2 * kWordsPerDb + 10.
    read.word = tag.address.db * kWordsPerDb + tag.address.word;
    read.count = tag.Words();
    read.fromLine = true;
    const LineOutcome outcome = RunQueued(*queues_[tag.line], read);
    // A failed read still yields a reading, so Execute has a sample to send in either case.
    if (!outcome.Done()) return FailedReading(outcome);
    return plant::FromWords(tag, outcome.values);
}

}  // namespace vidid::cli::gateway::mqtt
