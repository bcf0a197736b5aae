// SPDX-License-Identifier: MIT
// The edge node's Sparkplug session without a connection: which message goes
// out when, with which seq and bdSeq. It takes the feeders' samples and the
// broker's events and hands back the messages to publish, in order; the
// connection (edge_node.h) publishes them. Not thread-safe: its owner locks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "gateway/mqtt/forward_buffer.h"
#include "gateway/mqtt/node.h"
#include "gateway/mqtt/payloads.h"
#include "gateway/mqtt/topics.h"

namespace vidid::cli::gateway::mqtt {

// One metric's change that a DDATA carries, kept with the message while a
// store-and-forward buffer is in use, so that a DDATA the broker never took
// goes to the buffer.
struct Change {
    std::size_t device = 0;
    std::uint32_t metric = 0;
    Reading reading;
};

struct Message {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    std::vector<Change> changes;    // a DDATA's, with a buffer
    std::vector<std::int64_t> rows;  // the buffer's rows a historical DDATA carries
};

class Session {
public:
    using Say = std::function<void(const std::string &)>;

    // The ids are valid and the device ids unique; each device's metric names
    // (the tags' with dots as folders) are UTF-8, unique, and have no empty folder.
    static bool Check(const NodeId &id, const std::vector<DeviceDefinition> &devices, std::string &error);

    Session(NodeId id, std::vector<DeviceDefinition> devices, Say say);

    // The will of a CONNECT with this bdSeq: NDEATH at QoS 1, not retained.
    Message Will(std::uint8_t bdSeq, SystemTime now) const;
    // NCMD and every device's DCMD, subscribed to at QoS 1 before the births.
    std::vector<std::string> CommandTopics() const;

    // The broker took the CONNECT with this bdSeq and the subscriptions:
    // NBIRTH (seq 0), then a DBIRTH for every online device.
    std::vector<Message> Begin(std::uint8_t bdSeq, SystemTime now);
    // The connection is gone: nothing goes out until the next Begin.
    void End();
    bool Live() const { return live_; }
    // The last message of a planned stop (NDEATH with the session's bdSeq).
    Message Death(SystemTime now) const;

    // The input side (node.h); what to publish is appended to out.
    bool Online(std::size_t device, std::span<const Sample> every, SystemTime now,
                std::vector<Message> &out, std::string &error);
    bool Cycle(std::size_t device, std::span<const Sample> read, SystemTime now,
               std::vector<Message> &out, std::string &error);
    bool Lost(std::size_t device, SystemTime now, std::vector<Message> &out, std::string &error);

    // Store-and-forward: while there is no session, every change goes to the
    // buffer (which outlives the session); null for none.
    void UseBuffer(ForwardBuffer *buffer) { buffer_ = buffer; }
    // DDATA that never reached the broker: their changes go to the buffer.
    void Spill(std::span<const Message> messages);
    // The next buffered changes of the born devices, at most `most` a
    // device, as historical DDATA; whether more may follow.
    bool Replay(std::size_t most, SystemTime now, std::vector<Message> &out);
    // The broker took a historical DDATA: its rows leave the buffer.
    void Confirm(std::span<const std::int64_t> rows);

    // Whether DCMD writes are taken (there is a handler for them).
    void TakeWrites(bool take) { writes_ = take; }

    // What a message on a subscribed topic asks for: messages to publish, and
    // writes to hand to the command handler.
    struct Reply {
        std::vector<Message> messages;
        std::vector<DeviceCommand> commands;
    };
    // A Rebirth NCMD brings the births again with the same bdSeq. A DCMD's
    // metrics become commands where the node can take them; each one refused
    // is logged with the reason. Either way the metric goes into the device's
    // next DDATA.
    Reply Command(std::string_view topic, std::string_view payload, SystemTime now);

private:
    struct Device {
        DeviceDefinition definition;
        std::vector<Reading> current;  // as last read
        std::vector<Reading> sent;     // as the hosts were last told, in this session
        std::vector<bool> forced;      // a DCMD named it: in the next DDATA even unchanged
        bool online = false;
        bool born = false;  // its DBIRTH went out in this session
        std::int64_t replayed = 0;  // the last buffered row sent in this session
    };

    bool Known(std::size_t device, std::string &error) const;
    // Samples that name metrics of the device, each once, with values of their kinds.
    bool Valid(const Device &device, std::span<const Sample> samples, std::string &error) const;
    Message Birth(Device &device, SystemTime now);
    // Changes of a device with no session to send them in: to the buffer.
    void Store(std::size_t device, std::span<const std::uint32_t> metrics);
    void Store(std::vector<StoredChange> &changes);
    void Trouble(const std::string &error);
    std::uint32_t Replayable(const Device &device, const StoredChange &row) const;
    std::vector<Message> OnNodeCommand(std::string_view payload, SystemTime now);
    std::vector<DeviceCommand> OnDeviceCommand(std::string_view device, std::string_view payload);
    // The metric a DCMD names in the device, and its value; false with the reason.
    bool Writable(std::size_t device, const CommandMetric &metric, DeviceCommand &command,
                  std::string &why);
    std::uint8_t NextSeq() { return seq_++; }

    NodeId id_;
    std::vector<Device> devices_;
    Say say_;
    bool live_ = false;
    bool writes_ = false;
    ForwardBuffer *buffer_ = nullptr;
    std::uint64_t overflow_ = 0;  // dropped for room since the buffer last had room
    bool failing_ = false;        // the buffer's last write failed (told once)
    std::uint8_t bdSeq_ = 0;
    std::uint8_t seq_ = 0;  // the next message's; wraps from 255 to 0
};

}  // namespace vidid::cli::gateway::mqtt
