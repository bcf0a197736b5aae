// SPDX-License-Identifier: MIT
#include "gateway/mqtt/session.h"

#include <algorithm>
#include <set>

#include "gateway/mqtt/text.h"

namespace vidid::cli::gateway::mqtt {
namespace {

// UTF-8 is tested first because the later message quotes the name, and this one does not. "a/b"
// passes; "/a", "a/", "a//b" and an empty name do not.
bool ValidMetricName(const std::string &name, std::string &error) {
    if (!ValidUtf8(name)) {
        error = "a tag's name must be UTF-8";
        return false;
    }
    if (name.empty() || name.front() == '/' || name.back() == '/' ||
        name.find("//") != std::string::npos) {
        error = "tag '" + name + "' has an empty folder in its name";
        return false;
    }
    return true;
}

// ValidId leaves its reason in error, and each level puts its own place in front, so the final
// text says which device is meant.
bool CheckDevice(const DeviceDefinition &device, std::string &error) {
    if (!ValidId(device.id, error)) {
        error = "device id: " + error;
        return false;
    }
    std::set<std::string> names;
    for (const MetricDefinition &metric : device.metrics) {
        const std::string name = MetricName(metric.tag);
        if (!ValidMetricName(name, error)) {
            error = "device " + device.id + ": " + error;
            return false;
        }
        // Compares the metric names and not the tags, since it is the name a DCMD carries.
        // Writable takes the first metric that matches, so a second one of that name could never
        // be written.
        if (!names.insert(name).second) {
            error = "device " + device.id + ": two tags are metric '" + name + "'";
            return false;
        }
        if (!ValidUtf8(metric.unit)) {
            error = "device " + device.id + ": the unit of '" + name + "' must be UTF-8";
            return false;
        }
    }
    return true;
}

}  // namespace

// Stops at the first fault and reports only that. Device ids must differ because topics, commands
// and buffered rows all find a device by its id.
bool Session::Check(const NodeId &id, const std::vector<DeviceDefinition> &devices, std::string &error) {
    if (!ValidId(id.group, error)) {
        error = "group id: " + error;
        return false;
    }
    if (!ValidId(id.node, error)) {
        error = "edge node id: " + error;
        return false;
    }
    std::set<std::string> ids;
    for (const DeviceDefinition &device : devices) {
        if (!CheckDevice(device, error)) return false;
        if (!ids.insert(device.id).second) {
            error = "two devices have the id '" + device.id + "'";
            return false;
        }
    }
    return true;
}

// Each device gets three lists indexed by metric: current is what was last read, sent is what the
// hosts or the buffer last got, and forced marks a metric to be sent even if unchanged. Their
// sizes are taken before the definition is moved away.
Session::Session(NodeId id, std::vector<DeviceDefinition> devices, Say say)
    : id_(std::move(id)), say_(std::move(say)) {
    for (DeviceDefinition &definition : devices) {
        Device device;
        device.current.resize(definition.metrics.size());
        device.sent.resize(definition.metrics.size());
        device.forced.resize(definition.metrics.size(), false);
        device.definition = std::move(definition);
        devices_.push_back(std::move(device));
    }
}

// The bdSeq must be the one later given to Begin, because hosts match an NDEATH to its NBIRTH by
// that number.
Message Session::Will(std::uint8_t bdSeq, SystemTime now) const {
    return {NodeTopic(id_, "NDEATH"), NodeDeath(bdSeq, now), 1, false, {}, {}};
}

std::vector<std::string> Session::CommandTopics() const {
    std::vector<std::string> topics{NodeTopic(id_, "NCMD")};
    for (const Device &device : devices_)
        topics.push_back(DeviceTopic(id_, "DCMD", device.definition.id));
    return topics;
}

// Starts a session, or restarts it for a rebirth. The returned messages must be published in their
// order, as their sequence numbers were taken in that order. Devices that are not online get no
// DBIRTH here; theirs comes from Online.
std::vector<Message> Session::Begin(std::uint8_t bdSeq, SystemTime now) {
    live_ = true;
    bdSeq_ = bdSeq;
    seq_ = 0;
    std::optional<std::uint64_t> dropped;
    // Without a buffer the count stays empty, which is not the same as zero dropped.
    if (buffer_ != nullptr) dropped = buffer_->dropped();
    std::vector<Message> out{{NodeTopic(id_, "NBIRTH"), NodeBirth(bdSeq, now, dropped), 0, false, {}, {}}};
    // The NBIRTH uses up the first number, so that the first DBIRTH carries the next one.
    NextSeq();
    for (Device &device : devices_) {
        device.born = false;
        if (device.online) out.push_back(Birth(device, now));
    }
    return out;
}

// Only the session's marks go. online, current and sent stay, so Cycle can go on storing changes
// and the next Begin can give births with the latest readings.
void Session::End() {
    live_ = false;
    for (Device &device : devices_) device.born = false;
}

// The same message as the will of this session, for a node that leaves of its own accord.
Message Session::Death(SystemTime now) const {
    return Will(bdSeq_, now);
}

// A birth carries every metric, so all of them count as sent. forced is left as it is: a metric
// that a command asked for is still sent by the next Cycle that reads it.
Message Session::Birth(Device &device, SystemTime now) {
    device.born = true;
    // Replay starts again at the oldest row, so that rows sent before but never confirmed go out
    // once more.
    device.replayed = 0;
    device.sent = device.current;
    return {DeviceTopic(id_, "DBIRTH", device.definition.id),
            DeviceBirth(device.definition, device.current, NextSeq(), now), 0, false, {}, {}};
}

bool Session::Known(std::size_t device, std::string &error) const {
    if (device < devices_.size()) return true;
    error = "there is no device " + std::to_string(device) + " (the node has " +
            std::to_string(devices_.size()) + ")";
    return false;
}

// Runs over all samples before Online or Cycle stores any of them, so a refused call leaves the
// readings untouched. A sample without a value passes whatever its kind.
bool Session::Valid(const Device &device, std::span<const Sample> samples,
                    std::string &error) const {
    std::vector<bool> seen(device.definition.metrics.size(), false);
    for (const Sample &sample : samples) {
        // Comes before the indexing of seen and metrics below, which relies on it.
        if (sample.metric >= seen.size()) {
            error = "device " + device.definition.id + " has no metric " + std::to_string(sample.metric);
            return false;
        }
        const MetricDefinition &definition = device.definition.metrics[sample.metric];
        if (seen[sample.metric]) {
            error = "metric '" + MetricName(definition.tag) + "' of device " + device.definition.id +
                    " comes twice";
            return false;
        }
        seen[sample.metric] = true;
        if (sample.value && !Fits(definition.kind, *sample.value)) {
            error = "metric '" + MetricName(definition.tag) + "' of device " + device.definition.id +
                    " got a value that is not of its kind";
            return false;
        }
    }
    return true;
}

bool Session::Online(std::size_t device, std::span<const Sample> every, SystemTime now,
                     std::vector<Message> &out, std::string &error) {
    if (!Known(device, error)) return false;
    Device &d = devices_[device];
    if (!Valid(d, every, error)) return false;
    // Valid has ruled out duplicates and unknown indexes, so an equal count means that every
    // metric is there exactly once. For three metrics only 0, 1 and 2 in some order pass.
    if (every.size() != d.definition.metrics.size()) {
        error = "device " + d.definition.id + " comes online with " + std::to_string(every.size()) +
                " of its " + std::to_string(d.definition.metrics.size()) + " metrics";
        return false;
    }
    std::vector<std::uint32_t> changed;
    for (const Sample &sample : every) {
        d.current[sample.metric] = {sample.value, sample.quality, sample.readAt};
        const Reading &sent = d.sent[sample.metric];
        // The time of the reading is not compared; a newer time alone is no change.
        if (!Same(sent.value, sample.value) || sent.quality != sample.quality)
            changed.push_back(sample.metric);
    }
    d.online = true;
    // The birth needs no list of changes, as it carries all metrics. Without a session only what
    // differs from sent goes to the buffer. A second call for a device already online in a session
    // gives a further DBIRTH.
    if (live_) {
        out.push_back(Birth(d, now));
    } else {
        Store(device, changed);
    }
    return true;
}

// Report by exception: with 5 and good quality already sent, reading 5 again gives nothing, while
// 6, or 5 turned stale, gives a DDATA holding just that metric.
bool Session::Cycle(std::size_t device, std::span<const Sample> read, SystemTime now,
                    std::vector<Message> &out, std::string &error) {
    if (!Known(device, error)) return false;
    Device &d = devices_[device];
    if (!d.online) {
        error = "device " + d.definition.id + " is not online";
        return false;
    }
    if (!Valid(d, read, error)) return false;
    std::vector<std::uint32_t> changed;
    for (const Sample &sample : read) {
        // Stored even if nothing changed, so that the next birth has the latest time of reading.
        d.current[sample.metric] = {sample.value, sample.quality, sample.readAt};
        const Reading &sent = d.sent[sample.metric];
        if (!Same(sent.value, sample.value) || sent.quality != sample.quality ||
            d.forced[sample.metric]) {
            changed.push_back(sample.metric);
        }
    }
    // Leaving here matters for the numbering: NextSeq is called only for a message that is really
    // made.
    if (changed.empty()) return true;
    if (!live_ || !d.born) {
        Store(device, changed);
        return true;
    }
    Message message{DeviceTopic(id_, "DDATA", d.definition.id),
                    DeviceData(d.definition, changed, d.current, NextSeq(), now), 0, false, {}, {}};
    // Marked as sent when the message is made, not when it is delivered. The copy in
    // message.changes is what lets Spill store the readings if it does not go out.
    for (const std::uint32_t metric : changed) {
        d.sent[metric] = d.current[metric];
        d.forced[metric] = false;
        if (buffer_ != nullptr) message.changes.push_back({device, metric, d.current[metric]});
    }
    out.push_back(std::move(message));
    return true;
}

bool Session::Lost(std::size_t device, SystemTime now, std::vector<Message> &out,
                   std::string &error) {
    if (!Known(device, error)) return false;
    Device &d = devices_[device];
    // Has to be taken before born is cleared. A DDEATH is due only for a device the hosts saw born
    // in this session, so a second Lost, or one without a session, sends nothing and still returns
    // true.
    const bool announced = live_ && d.born;
    d.online = false;
    d.born = false;
    if (announced) {
        out.push_back(
            {DeviceTopic(id_, "DDEATH", d.definition.id), DeviceDeath(NextSeq(), now), 0, false, {}, {}});
    }
    return true;
}

// At most one half of the reply is filled: messages to publish after an NCMD, or commands for the
// caller to carry out after a DCMD. Other topics give an empty reply.
Session::Reply Session::Command(std::string_view topic, std::string_view payload, SystemTime now) {
    const Addressed addressed = Classify(id_, topic);
    if (addressed.kind == Addressed::Kind::kDeviceCommand) {
        return {{}, OnDeviceCommand(addressed.device, payload)};
    }
    if (addressed.kind == Addressed::Kind::kNodeCommand) return {OnNodeCommand(payload, now), {}};
    return {};
}

std::vector<Message> Session::OnNodeCommand(std::string_view payload, SystemTime now) {
    const NodeCommand command = ReadNodeCommand(payload);
    if (!command.decoded) {
        say_("an NCMD that is no Sparkplug B payload was ignored");
        return {};
    }
    for (const std::string &name : command.ignored) {
        say_("NCMD metric '" + Printable(name) + "' ignored: the node acts on " +
             std::string(kRebirthMetric) + " only");
    }
    // Without a session there is nothing to repeat, and the next Begin gives the births anyway.
    if (!command.rebirth || !live_) return {};
    say_("rebirth asked for: NBIRTH and every DBIRTH again, bdSeq " + std::to_string(bdSeq_));
    // Keeps the bdSeq, because the connection and its will are still the same ones; the message
    // numbering starts afresh.
    return Begin(bdSeq_, now);
}

// Each metric is judged alone: a refused one is reported and the rest still become commands, in
// the order of the payload.
std::vector<DeviceCommand> Session::OnDeviceCommand(std::string_view id, std::string_view payload) {
    std::size_t device = 0;
    while (device < devices_.size() && devices_[device].definition.id != id) ++device;
    const std::string named = "DCMD for device " + Printable(id);
    if (device == devices_.size()) {
        say_(named + " ignored: the node has no such device");
        return {};
    }
    std::vector<CommandMetric> metrics;
    if (!ReadDeviceCommand(payload, metrics)) {
        say_(named + " ignored: it is no Sparkplug B payload");
        return {};
    }
    std::vector<DeviceCommand> commands;
    for (const CommandMetric &metric : metrics) {
        DeviceCommand command;
        std::string why;
        if (Writable(device, metric, command, why)) {
            commands.push_back(std::move(command));
        } else {
            say_(named + ": metric '" + Printable(metric.name.value_or("")) + "' refused: " + why);
        }
    }
    return commands;
}

// The order of the tests counts. A metric that is unnamed or unknown leaves no trace, but once
// found it is marked for sending before the other tests. So a host that tries to write a read-only
// metric standing at 7 gets that 7 again from the next Cycle that reads it.
bool Session::Writable(std::size_t device, const CommandMetric &metric, DeviceCommand &command,
                       std::string &why) {
    Device &d = devices_[device];
    if (!metric.name) {
        why = "it names no metric (the node's births give no aliases)";
        return false;
    }
    std::uint32_t index = 0;
    while (index < d.definition.metrics.size() &&
           MetricName(d.definition.metrics[index].tag) != *metric.name)
        ++index;
    if (index == d.definition.metrics.size()) {
        why = "the device has no such metric";
        return false;
    }
    // Whatever the answer, the hosts get the metric as read back next.
    d.forced[index] = true;
    const MetricDefinition &definition = d.definition.metrics[index];
    if (!definition.writable) {
        why = "it is read-only";
        return false;
    }
    if (!writes_) {
        why = "the node takes no writes";
        return false;
    }
    if (!d.online) {
        why = "the device is not online";
        return false;
    }
    command.device = device;
    command.metric = index;
    return CommandValue(definition.kind, metric, command.value, why);
}

// Speaks once per run of failures; only a successful Append in Store clears the flag, so a buffer
// that keeps failing does not fill the log.
void Session::Trouble(const std::string &error) {
    if (!failing_) say_(error + "; changes are lost until it works again");
    failing_ = true;
}

// Needs a buffer: both callers test for one first. overflow_ adds up the drops of the present
// overrun, so that it is reported at its start and its end, not at every Append.
void Session::Store(std::vector<StoredChange> &changes) {
    std::uint64_t dropped = 0;
    std::string error;
    if (!buffer_->Append(changes, dropped, error)) {
        Trouble(error);
        return;
    }
    failing_ = false;
    // Appends that drop 2, 3 and 0 rows show the course: the first says the buffer is full,
    // overflow_ grows to 2 and then 5, and the third reports 5 dropped and sets it back to 0.
    if (dropped > 0 && overflow_ == 0) {
        say_("the store-and-forward buffer is full (" + std::to_string(buffer_->limit()) +
             " changes): the oldest are dropped to make room");
    }
    if (dropped == 0 && overflow_ > 0) {
        say_(std::to_string(overflow_) + " changes were dropped while the buffer was full (" +
             std::to_string(buffer_->dropped()) + " since it was made)");
        overflow_ = 0;
    }
    overflow_ += dropped;
}

// While there is no session the buffer stands in for the hosts: what went
// there counts as sent, so that an unchanged value is not stored twice.
void Session::Store(std::size_t device, std::span<const std::uint32_t> metrics) {
    // Without a buffer nothing is marked as sent; the next birth brings the hosts up to date.
    if (buffer_ == nullptr || metrics.empty()) return;
    Device &d = devices_[device];
    std::vector<StoredChange> changes;
    for (const std::uint32_t metric : metrics) {
        const MetricDefinition &definition = d.definition.metrics[metric];
        // The row names its device and metric by text, not by index, so Replayable can still match
        // it when the metrics stand in another order.
        changes.push_back({0, 0, d.definition.id, MetricName(definition.tag), definition.kind,
                           d.current[metric]});
        d.sent[metric] = d.current[metric];
        d.forced[metric] = false;
    }
    Store(changes);
}

// For messages that did not go out. It stores the readings each message carried, not d.current,
// which may have moved on since. Births, deaths and replayed DDATA have no changes and are passed
// over; the rows of a replay stay in the buffer until Confirm.
void Session::Spill(std::span<const Message> messages) {
    if (buffer_ == nullptr) return;
    for (const Message &message : messages) {
        std::vector<StoredChange> changes;
        for (const Change &change : message.changes) {
            const Device &d = devices_[change.device];
            const MetricDefinition &definition = d.definition.metrics[change.metric];
            changes.push_back({0, 0, d.definition.id, MetricName(definition.tag), definition.kind,
                               change.reading});
        }
        if (!changes.empty()) Store(changes);
    }
}

// The metric a buffered row names, if the device still has it with that
// kind; the device's metric count otherwise.
std::uint32_t Session::Replayable(const Device &device, const StoredChange &row) const {
    std::uint32_t index = 0;
    const std::vector<MetricDefinition> &metrics = device.definition.metrics;
    while (index < metrics.size() &&
           (MetricName(metrics[index].tag) != row.metric || metrics[index].kind != row.kind))
        ++index;
    return index;
}

// Sends up to most rows of each born device and returns whether another call may find more.
// Nothing is removed for being sent: the messages list their rows, and the caller hands these to
// Confirm.
bool Session::Replay(std::size_t most, SystemTime now, std::vector<Message> &out) {
    if (buffer_ == nullptr || !live_ || buffer_->size() == 0) return false;
    bool more = false;
    for (Device &d : devices_) {
        // Rows of a device without a birth wait, as its DDATA would refer to metrics the hosts
        // have not been told of.
        if (!d.born) continue;
        std::vector<StoredChange> rows;
        std::string error;
        if (!buffer_->Oldest(d.definition.id, d.replayed, most, rows, error)) {
            Trouble(error);
            return false;
        }
        // A full batch means that more may follow; it can also have been exactly the last one.
        more = more || rows.size() == most;
        std::vector<std::int64_t> unreadable;
        std::vector<std::uint32_t> metrics;
        // One slot per metric, of which DeviceData is told the filled ones through metrics. Slots
        // left over from an earlier message therefore do no harm and are not cleared.
        std::vector<Reading> readings(d.definition.metrics.size());
        Message message;
        const auto close = [&] {
            // With nothing collected no message is made and no sequence number used, so close may
            // be called freely, as it is before the first row.
            if (metrics.empty()) return;
            message.topic = DeviceTopic(id_, "DDATA", d.definition.id);
            message.payload = DeviceData(d.definition, metrics, readings, NextSeq(), now, true);
            out.push_back(std::move(message));
            message = {};
            metrics.clear();
        };
        std::int64_t cycle = -1;
        for (const StoredChange &row : rows) {
            // Moves on for unreadable rows too, so the next call does not fetch the same ones
            // again.
            d.replayed = row.id;
            const std::uint32_t index = Replayable(d, row);
            if (index == d.definition.metrics.size()) {
                unreadable.push_back(row.id);
                continue;
            }
            // One DDATA a stored cycle, as the changes were read together.
            if (row.cycle != cycle || std::find(metrics.begin(), metrics.end(), index) != metrics.end())
                close();
            // Rows A and B of cycle 4 and A of cycle 5 become two DDATA: A with B, then A. A
            // metric that comes twice in one cycle also starts a new message, since its slot in
            // readings holds only one value.
            cycle = row.cycle;
            readings[index] = row.reading;
            metrics.push_back(index);
            message.rows.push_back(row.id);
        }
        // The last message has no following row to close it.
        close();
        if (!unreadable.empty()) {
            say_(std::to_string(unreadable.size()) + " buffered changes of device " + d.definition.id +
                 " were dropped: their metric is gone or has another type now");
            // Rows that can no longer be sent would never be confirmed by a delivery, so they are
            // removed here.
            Confirm(unreadable);
        }
    }
    return more;
}

// To be called once the rows have gone out. Until then they stay in the buffer, and the next birth
// makes Replay send them again.
void Session::Confirm(std::span<const std::int64_t> rows) {
    if (buffer_ == nullptr) return;
    std::string error;
    if (!buffer_->Remove(rows, error)) {
        Trouble(error);
        return;
    }
    // A buffer emptied by replay may see no further Append for a long time, so the end of an
    // overrun is reported here as well as in Store.
    if (buffer_->size() == 0 && overflow_ > 0) {
        say_(std::to_string(overflow_) + " changes were dropped while the buffer was full (" +
             std::to_string(buffer_->dropped()) + " since it was made)");
        overflow_ = 0;
    }
}

}  // namespace vidid::cli::gateway::mqtt
