// SPDX-License-Identifier: MIT
#include "gateway/mqtt/edge_node.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gateway/mqtt/text.h"

namespace vidid::cli::gateway::mqtt {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPoll{1000};  // keep-alive pings are due no more often

SystemTime Now() {
    return std::chrono::system_clock::now();
}

std::string Seconds(milliseconds pause) {
    const auto tenths = pause.count() / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

// libmosquitto's words for a failure, with errno's where it names one.
std::string Why(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

EdgeNode &Node(void *object) {
    return *static_cast<EdgeNode *>(object);
}

}  // namespace

// The callbacks run inside libmosquitto's read and write calls, on the
// connection's thread.
struct Callbacks {
    static void Connect(mosquitto *, void *object, int reason, int, const mosquitto_property *) {
        Node(object).Connected(reason);
    }
    static void Subscribe(mosquitto *, void *object, int mid, int count, const int *granted,
                          const mosquitto_property *) {
        Node(object).Subscribed(mid,
                                std::span<const int>(granted, static_cast<std::size_t>(count)));
    }
    static void Message(mosquitto *, void *object, const mosquitto_message *message,
                        const mosquitto_property *) {
        Node(object).Arrived(message->topic,
                             std::string_view(static_cast<const char *>(message->payload),
                                              static_cast<std::size_t>(message->payloadlen)));
    }
    static void Publish(mosquitto *, void *object, int mid, int, const mosquitto_property *) {
        Node(object).Published(mid);
    }
    static void Disconnect(mosquitto *, void *object, int reason, const mosquitto_property *) {
        Node(object).Disconnected(reason);
    }
};

std::unique_ptr<EdgeNode> EdgeNode::Create(NodeOptions options, Say say, std::string &error) {
    if (!Session::Check(options.id, options.devices, error)) return nullptr;
    if (options.stateFile.empty()) {
        error = "the node needs a state file for its bdSeq";
        return nullptr;
    }
    if (options.broker.host.empty() || options.broker.port == 0) {
        error = "the broker needs a host and a port from 1 to 65535";
        return nullptr;
    }
    std::optional<std::uint8_t> stored;
    if (!BdSeqFile(options.stateFile).Load(stored, error)) return nullptr;
    std::unique_ptr<EdgeNode> node(new EdgeNode(std::move(options), std::move(say), stored));
    if (!node->Open(error)) return nullptr;
    return node;
}

EdgeNode::EdgeNode(NodeOptions options, Say say, std::optional<std::uint8_t> stored)
    : options_(std::move(options)),
      say_(std::move(say)),
      file_(options_.stateFile),
      stored_(stored),
      next_(BdSeqFile::Next(stored)),
      session_(options_.id, options_.devices, say_) {
    if (options_.broker.clientId.empty()) {
        options_.broker.clientId = "vidid-" + options_.id.group + "-" + options_.id.node;
    }
    session_.TakeWrites(static_cast<bool>(options_.commands));
}

bool EdgeNode::Open(std::string &error) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // A clean session: the broker keeps nothing of the node between sessions.
    mosq_ = mosquitto_new(options_.broker.clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
        error = std::string("mosquitto_new: ") + std::strerror(errno);
        return false;
    }
    const int version =
        options_.broker.version == MqttVersion::kV5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, version);
    mosquitto_connect_v5_callback_set(mosq_, Callbacks::Connect);
    mosquitto_subscribe_v5_callback_set(mosq_, Callbacks::Subscribe);
    mosquitto_message_v5_callback_set(mosq_, Callbacks::Message);
    mosquitto_publish_v5_callback_set(mosq_, Callbacks::Publish);
    mosquitto_disconnect_v5_callback_set(mosq_, Callbacks::Disconnect);
    return true;
}

EdgeNode::~EdgeNode() {
    Stop();
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
    if (wake_ >= 0) close(wake_);
}

void EdgeNode::Start() {
    if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { Run(); });
}

void EdgeNode::Stop() {
    stopping_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
}

void EdgeNode::Wake() {
    const std::uint64_t one = 1;
    // A full counter already wakes the thread; nothing is lost then.
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
}

template <typename Call>
bool EdgeNode::Feed(Call call) {
    std::vector<Message> out;
    bool done = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done = call(out);
        for (Message &message : out) outbox_.push_back(std::move(message));
    }
    if (!out.empty()) Wake();
    return done;
}

bool EdgeNode::Online(std::size_t device, std::span<const Sample> every, std::string &error) {
    return Feed([&](std::vector<Message> &out) {
        return session_.Online(device, every, Now(), out, error);
    });
}

bool EdgeNode::Cycle(std::size_t device, std::span<const Sample> read, std::string &error) {
    return Feed(
        [&](std::vector<Message> &out) { return session_.Cycle(device, read, Now(), out, error); });
}

bool EdgeNode::Lost(std::size_t device, std::string &error) {
    return Feed(
        [&](std::vector<Message> &out) { return session_.Lost(device, Now(), out, error); });
}

void EdgeNode::Run() {
    Clock::time_point retryAt = Clock::now();
    while (!stopping_) {
        if (link_ == Link::kDown) {
            SleepUntil(retryAt);
            if (stopping_) break;
            if (!Connect()) {
                retryAt = Clock::now() + pause_;
                say_("next attempt in " + Seconds(pause_));
                pause_ = std::min(pause_ * 2, kLongestPause);
            }
            continue;
        }
        Pump(kPoll);
        if (link_ != Link::kLive && link_ != Link::kDown && Clock::now() >= answerBy_) {
            Drop("the broker did not answer within " + Seconds(kAnswerWait));
        }
        if (link_ == Link::kDown) {
            retryAt = Clock::now() + pause_;
            say_("reconnecting in " + Seconds(pause_));
            pause_ = std::min(pause_ * 2, kLongestPause);
        }
    }
    Finish();
}

// Every CONNECT that may reach the broker carries a new bdSeq, stored before
// it goes out: a restart after it never repeats one. A TCP connection refused
// outright sent no CONNECT, and its bdSeq is kept for the next attempt.
bool EdgeNode::Connect() {
    std::string error;
    if (stored_ != next_) {
        if (!file_.Store(next_, error)) {
            say_(error + "; not connecting without it");
            return false;
        }
        stored_ = next_;
    }
    const Message will = session_.Will(next_, Now());
    int rc = mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                will.payload.data(), will.qos, will.retain);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_connect_bind_async(mosq_, options_.broker.host.c_str(), options_.broker.port,
                                          static_cast<int>(options_.broker.keepAlive.count()),
                                          nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        say_("cannot connect to " + options_.broker.host + ":" +
             std::to_string(options_.broker.port) + ": " + Why(rc));
        return false;
    }
    bdSeq_ = next_;
    next_ = BdSeqFile::Next(next_);
    link_ = Link::kConnecting;
    answerBy_ = Clock::now() + kAnswerWait;
    return true;
}

void EdgeNode::SleepUntil(Clock::time_point until) {
    for (Clock::time_point now = Clock::now(); now < until && !stopping_; now = Clock::now()) {
        pollfd wake{wake_, POLLIN, 0};
        const auto left = std::chrono::ceil<milliseconds>(until - now);
        poll(&wake, 1, static_cast<int>(std::min(left, kPoll).count()));
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read_ = read(wake_, &count, sizeof count);
    }
}

// One round of the connection: waits for the socket or a wake-up, publishes
// what the feeders queued, reads and writes what is due, keeps the session alive.
void EdgeNode::Pump(milliseconds most) {
    const int socket = mosquitto_socket(mosq_);
    if (socket < 0) {
        Drop("the connection is closed");
        return;
    }
    const short out = mosquitto_want_write(mosq_) ? POLLOUT : 0;
    pollfd fds[2] = {{socket, static_cast<short>(POLLIN | out), 0}, {wake_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(most.count())) < 0 && errno != EINTR) {
        Drop(std::string("poll: ") + std::strerror(errno));
        return;
    }
    if (fds[1].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read_ = read(wake_, &count, sizeof count);
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq_, 1);
    if (link_ == Link::kLive) Flush();
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
    if (rc != MOSQ_ERR_SUCCESS && link_ != Link::kDown) Drop(Why(rc));
}

void EdgeNode::Flush() {
    std::deque<Message> batch;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(outbox_);
    }
    for (const Message &message : batch) {
        const int rc = mosquitto_publish(mosq_, nullptr, message.topic.c_str(),
                                         static_cast<int>(message.payload.size()),
                                         message.payload.data(), message.qos, message.retain);
        if (rc != MOSQ_ERR_SUCCESS) say_("publishing on " + message.topic + " failed: " + Why(rc));
    }
}

// The session is over: nothing more is sent until the births of the next one.
void EdgeNode::Drop(const std::string &why) {
    if (link_ == Link::kDown) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        session_.End();
        outbox_.clear();
    }
    const bool answering = link_ == Link::kConnecting || link_ == Link::kSubscribing;
    // Down first: the disconnect below may call back into Disconnected.
    link_ = Link::kDown;
    if (answering) mosquitto_disconnect(mosq_);
    say_("connection to the broker lost: " + why);
}

void EdgeNode::Connected(int reason) {
    if (reason != 0) {
        const char *words = options_.broker.version == MqttVersion::kV5
                                ? mosquitto_reason_string(reason)
                                : mosquitto_connack_string(reason);
        Drop(std::string("the broker refused the connection: ") + words);
        return;
    }
    const std::vector<std::string> topics = session_.CommandTopics();
    std::vector<char *> names;
    for (const std::string &topic : topics) names.push_back(const_cast<char *>(topic.c_str()));
    const int rc = mosquitto_subscribe_multiple(
        mosq_, &subscribeMid_, static_cast<int>(names.size()), names.data(), 1, 0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        Drop("cannot subscribe to the commands: " + Why(rc));
        return;
    }
    link_ = Link::kSubscribing;
    answerBy_ = Clock::now() + kAnswerWait;
    say_("connected to " + options_.broker.host + ":" + std::to_string(options_.broker.port) +
         " with bdSeq " + std::to_string(bdSeq_));
}

void EdgeNode::Subscribed(int mid, std::span<const int> granted) {
    if (mid != subscribeMid_ || link_ != Link::kSubscribing) return;
    const std::vector<std::string> topics = session_.CommandTopics();
    for (std::size_t i = 0; i < granted.size() && i < topics.size(); ++i) {
        if (granted[i] > 2)
            say_("the broker refused the subscription to " + topics[i] +
                 ": commands there will not arrive");
    }
    std::size_t births = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Message> out = session_.Begin(bdSeq_, Now());
        births = out.size();
        for (Message &message : out) outbox_.push_back(std::move(message));
    }
    link_ = Link::kLive;
    pause_ = kFirstPause;
    say_("online: NBIRTH with bdSeq " + std::to_string(bdSeq_) + " and " +
         std::to_string(births - 1) + " DBIRTH");
}

void EdgeNode::Arrived(const std::string &topic, std::string_view payload) {
    if (link_ != Link::kLive) return;
    Session::Reply reply;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        reply = session_.Command(topic, payload, Now());
        for (Message &message : reply.messages) outbox_.push_back(std::move(message));
    }
    // Outside the lock: the handler may feed the node at once.
    for (const DeviceCommand &command : reply.commands) options_.commands(command);
}

void EdgeNode::Published(int mid) {
    if (mid == deathMid_) deathTaken_ = true;
}

void EdgeNode::Disconnected(int reason) {
    if (link_ != Link::kDown && !stopping_) Drop(reason == 0 ? "disconnected" : Why(reason));
}

// A planned stop: the queue, then NDEATH at QoS 1, and DISCONNECT once the
// broker took it (MQTT 5: with the will, as Sparkplug asks, so a host hears
// of the stop even when the NDEATH got lost).
void EdgeNode::Finish() {
    if (link_ != Link::kLive && link_ != Link::kSubscribing) {
        link_ = Link::kDown;
        return;
    }
    if (link_ == Link::kLive) Flush();
    Message death;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        death = session_.Will(bdSeq_, Now());
        session_.End();
        outbox_.clear();
    }
    const int rc = mosquitto_publish(mosq_, &deathMid_, death.topic.c_str(),
                                     static_cast<int>(death.payload.size()), death.payload.data(),
                                     death.qos, death.retain);
    const Clock::time_point until = Clock::now() + kDeathWait;
    while (rc == MOSQ_ERR_SUCCESS && !deathTaken_ && link_ != Link::kDown && Clock::now() < until) {
        Pump(std::chrono::ceil<milliseconds>(until - Clock::now()));
    }
    if (link_ == Link::kDown) return;
    say_(deathTaken_ ? "NDEATH sent, bdSeq " + std::to_string(bdSeq_)
                     : "the broker did not take the NDEATH within " + Seconds(kDeathWait));
    if (options_.broker.version == MqttVersion::kV5) {
        mosquitto_disconnect_v5(mosq_, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
    } else {
        mosquitto_disconnect(mosq_);
    }
    // The DISCONNECT goes out with the next write.
    mosquitto_loop_write(mosq_, 1);
    link_ = Link::kDown;
}

}  // namespace vidid::cli::gateway::mqtt
