// SPDX-License-Identifier: MIT
// The Sparkplug B edge node on a broker, through libmosquitto: a thread of
// its own owns the connection (every libmosquitto call is made there), sets
// a will with a new bdSeq before every CONNECT, subscribes to the commands,
// sends the births once the broker has taken the subscriptions (and, with a
// primary host, once that host is online), and then what the feeders' calls
// give, in the order they gave it. With a store-and-forward buffer, what
// could not be sent goes there and follows the next births, historical.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gateway/mqtt/bdseq_file.h"
#include "gateway/mqtt/credentials.h"
#include "gateway/mqtt/forward_buffer.h"
#include "gateway/mqtt/node.h"
#include "gateway/mqtt/primary_host.h"
#include "gateway/mqtt/session.h"
#include "gateway/mqtt/topics.h"

struct mosquitto;

namespace vidid::cli::gateway::mqtt {

struct Callbacks;

enum class MqttVersion { kV311, kV5 };

struct BrokerOptions {
    std::string host = "localhost";
    std::uint16_t port = 1883;
    std::string clientId;  // empty: vidid-<group>-<node>
    std::chrono::seconds keepAlive{30};
    MqttVersion version = MqttVersion::kV5;
    // TLS when a CA file is given: the broker's certificate must chain to it
    // and name the host connected to. A client certificate and its key
    // (not encrypted) are given together.
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string username;     // empty: none
    PasswordSource password;  // with a user name only
};

struct NodeOptions {
    NodeId id;
    std::vector<DeviceDefinition> devices;
    BrokerOptions broker;
    std::string stateFile;  // the bdSeq across restarts (bdseq_file.h)
    CommandHandler commands;  // DCMD writes; none: every DCMD is refused
    // Births only while this host's STATE says online; empty for none.
    std::string primaryHost;
    // Store-and-forward: the SQLite file (empty for none) and how many
    // changes it holds at most.
    std::string bufferFile;
    std::uint64_t bufferLimit = 100000;
};

class EdgeNode final : public Feed {
public:
    using Say = Session::Say;
    using Clock = std::chrono::steady_clock;

    // Waits: after a failed attempt the next comes this long later, doubling
    // up to the longest; a broker that takes the TCP connection but answers
    // the CONNECT or SUBSCRIBE late is given up on after kAnswerWait; a planned
    // stop waits this long at most for the broker to take the NDEATH.
    static constexpr std::chrono::milliseconds kFirstPause{500};
    static constexpr std::chrono::milliseconds kLongestPause{30000};
    static constexpr std::chrono::milliseconds kAnswerWait{10000};
    static constexpr std::chrono::milliseconds kDeathWait{5000};
    // Bounds on what waits for the broker: messages handed to libmosquitto
    // and not yet written to the socket, and messages queued behind them. A
    // broker that lets the queue fill is given up on: the session ends, and
    // what was queued goes to the buffer (without one, the next births carry
    // the latest values).
    static constexpr std::size_t kMostUnwritten = 1000;
    static constexpr std::size_t kMostQueued = 10000;
    // Historical DDATA are read from the buffer this many changes a device at a time.
    static constexpr std::size_t kReplayChunk = 200;

    // Checks the options and reads the state file; null with the reason in error.
    static std::unique_ptr<EdgeNode> Create(NodeOptions options, Say say, std::string &error);
    ~EdgeNode() override;
    EdgeNode(const EdgeNode &) = delete;
    EdgeNode &operator=(const EdgeNode &) = delete;

    // Starts the connection's thread; it connects and reconnects by itself.
    void Start();
    // A planned stop: what is queued, then NDEATH (the broker's PUBACK awaited
    // for kDeathWait at most), then DISCONNECT; returns when the thread ended.
    void Stop();

    // What the node shows operations teams, from any thread: its link to the
    // broker, the messages libmosquitto wrote to the broker's socket, and the
    // store-and-forward buffer's fill and what it dropped for room, ever.
    struct Stats {
        std::string_view link;  // "down", "connecting", "subscribing", "waiting_for_host", "live"
        std::uint64_t written = 0;
        std::uint64_t buffered = 0;
        std::uint64_t bufferLimit = 0;  // 0: no buffer
        std::uint64_t dropped = 0;
    };
    Stats Snapshot();
    static constexpr std::string_view kLinks[] = {"down", "connecting", "subscribing",
                                                  "waiting_for_host", "live"};

    bool Online(std::size_t device, std::span<const Sample> every, std::string &error) override;
    bool Cycle(std::size_t device, std::span<const Sample> read, std::string &error) override;
    bool Lost(std::size_t device, std::string &error) override;

private:
    friend struct Callbacks;
    enum class Link { kDown, kConnecting, kSubscribing, kWaitingForHost, kLive };
    // A message handed to libmosquitto, until it is written out.
    struct Unwritten {
        int mid = 0;
        std::vector<Change> changes;
        std::vector<std::int64_t> rows;
    };

    EdgeNode(NodeOptions options, Say say, std::optional<std::uint8_t> stored,
             std::unique_ptr<ForwardBuffer> buffer);
    bool Open(std::string &error);
    bool Secure(std::string &error);
    template <typename Call>
    bool Feed(Call call);
    void Wake();

    // On the connection's thread.
    void Run();
    bool Connect();
    void Pump(std::chrono::milliseconds most);
    void Flush();
    void Replay();
    void GoLive();
    void Drop(const std::string &why);
    void SpillUnsent();
    void Finish();
    void Leave();
    bool SayGoodbye(bool withWill);
    std::vector<std::string> Subscriptions() const;
    void HostSays(std::string_view payload);
    void SleepUntil(Clock::time_point until);
    void SetLink(Link link) {
        link_ = link;
        shown_ = link;
    }
    void Connected(int reason);
    void Subscribed(int mid, std::span<const int> granted);
    void Arrived(const std::string &topic, std::string_view payload);
    void Published(int mid);
    void Disconnected(int reason);

    NodeOptions options_;
    Say say_;
    BdSeqFile file_;
    std::optional<std::uint8_t> stored_;  // what the state file holds
    std::uint8_t next_ = 0;               // the bdSeq of the next CONNECT
    std::uint8_t bdSeq_ = 0;              // that of the last CONNECT
    mosquitto *mosq_ = nullptr;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    std::unique_ptr<ForwardBuffer> buffer_;
    std::optional<PrimaryHost> host_;

    std::mutex mutex_;  // guards session_, buffer_'s use and outbox_
    Session session_;
    std::deque<Message> outbox_;
    std::atomic<bool> congested_{false};  // outbox_ passed kMostQueued
    std::atomic<Link> shown_{Link::kDown};   // link_, for Snapshot
    std::atomic<std::uint64_t> written_{0};

    // The connection's thread alone.
    Link link_ = Link::kDown;
    Clock::time_point answerBy_{};
    int subscribeMid_ = -1;
    int deathMid_ = -1;
    bool deathTaken_ = false;
    bool hostLeft_ = false;
    std::atomic<bool> replayMore_{false};  // the buffer may hold more for born devices
    std::deque<Unwritten> unwritten_;
    bool publishing_ = false;  // inside mosquitto_publish
    int publishingMid_ = 0;
    bool writtenAtOnce_ = false;
    std::chrono::milliseconds pause_ = kFirstPause;
};

}  // namespace vidid::cli::gateway::mqtt
