// SPDX-License-Identifier: MIT
#include "gateway/mqtt/edge_node.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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

bool CheckSecurity(const BrokerOptions &broker, std::string &error) {
    if (broker.certFile.empty() != broker.keyFile.empty()) {
        error = "a client certificate and its key are given together";
        return false;
    }
    if (!broker.certFile.empty() && broker.caFile.empty()) {
        error = "a client certificate is for TLS: give the CA file that checks the broker too";
        return false;
    }
    if (Given(broker.password) && broker.username.empty()) {
        error = "a password is given without a user name";
        return false;
    }
    return true;
}

// An encrypted key is refused rather than asked for on a terminal that a
// service does not have.
int NoPassphrase(char *, int, int, void *) {
    return 0;
}

// The buffer, without the changes of devices the configuration no longer has.
bool OpenBuffer(const NodeOptions &options, const EdgeNode::Say &say,
                std::unique_ptr<ForwardBuffer> &buffer, std::string &error) {
    buffer = ForwardBuffer::Open(options.bufferFile, options.bufferLimit, error);
    if (!buffer) return false;
    std::vector<std::string> ids;
    for (const DeviceDefinition &device : options.devices) ids.push_back(device.id);
    std::uint64_t removed = 0;
    if (!buffer->KeepDevices(ids, removed, error)) return false;
    if (removed > 0) {
        say(std::to_string(removed) + " buffered changes of devices the node no longer has were dropped");
    }
    if (buffer->size() > 0) {
        say("the store-and-forward buffer holds " + std::to_string(buffer->size()) +
            " changes not yet sent");
    }
    return true;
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
    // libmosquitto's own errors say why TLS failed (OpenSSL's reason); its
    // other levels repeat what the node says itself.
    static void Log(mosquitto *, void *object, int level, const char *text) {
        if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0) Node(object).say_("libmosquitto: " + Printable(text, 200));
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
    if (!CheckSecurity(options.broker, error)) return nullptr;
    if (!options.primaryHost.empty() && !ValidId(options.primaryHost, error)) {
        error = "primary host id: " + error;
        return nullptr;
    }
    std::optional<std::uint8_t> stored;
    if (!BdSeqFile(options.stateFile).Load(stored, error)) return nullptr;
    std::unique_ptr<ForwardBuffer> buffer;
    if (!options.bufferFile.empty() && !OpenBuffer(options, say, buffer, error)) return nullptr;
    std::unique_ptr<EdgeNode> node(
        new EdgeNode(std::move(options), std::move(say), stored, std::move(buffer)));
    if (!node->Open(error)) return nullptr;
    return node;
}

EdgeNode::EdgeNode(NodeOptions options, Say say, std::optional<std::uint8_t> stored,
                   std::unique_ptr<ForwardBuffer> buffer)
    : options_(std::move(options)),
      say_(std::move(say)),
      file_(options_.stateFile),
      stored_(stored),
      next_(BdSeqFile::Next(stored)),
      buffer_(std::move(buffer)),
      session_(options_.id, options_.devices, say_) {
    if (!options_.primaryHost.empty()) host_.emplace(options_.primaryHost);
    session_.UseBuffer(buffer_.get());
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
    if (!Secure(error)) return false;
    const int version =
        options_.broker.version == MqttVersion::kV5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, version);
    mosquitto_connect_v5_callback_set(mosq_, Callbacks::Connect);
    mosquitto_subscribe_v5_callback_set(mosq_, Callbacks::Subscribe);
    mosquitto_message_v5_callback_set(mosq_, Callbacks::Message);
    mosquitto_publish_v5_callback_set(mosq_, Callbacks::Publish);
    mosquitto_disconnect_v5_callback_set(mosq_, Callbacks::Disconnect);
    mosquitto_log_callback_set(mosq_, Callbacks::Log);
    return true;
}

// TLS and the credentials. The password goes to libmosquitto and nowhere
// else: the node's copy is wiped at once.
bool EdgeNode::Secure(std::string &error) {
    const BrokerOptions &broker = options_.broker;
    const auto path = [](const std::string &file) { return file.empty() ? nullptr : file.c_str(); };
    if (!broker.caFile.empty()) {
        const int rc = mosquitto_tls_set(mosq_, broker.caFile.c_str(), nullptr, path(broker.certFile),
                                         path(broker.keyFile), NoPassphrase);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = "cannot use the TLS files (CA " + broker.caFile +
                    (broker.certFile.empty() ? "" : ", certificate " + broker.certFile + ", key " + broker.keyFile) +
                    "): " + Why(rc);
            return false;
        }
    }
    if (broker.username.empty()) return true;
    std::string password;
    if (Given(broker.password) && !ReadPassword(broker.password, password, error)) return false;
    const int rc = mosquitto_username_pw_set(mosq_, broker.username.c_str(),
                                             Given(broker.password) ? password.c_str() : nullptr);
    Wipe(password);
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "cannot use the user name and password: " + Why(rc);
        return false;
    }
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
        if (outbox_.size() > kMostQueued) congested_ = true;
    }
    if (!out.empty()) Wake();
    return done;
}

bool EdgeNode::Online(std::size_t device, std::span<const Sample> every, std::string &error) {
    const bool done = Feed([&](std::vector<Message> &out) {
        return session_.Online(device, every, Now(), out, error);
    });
    // A device born now may have buffered changes to follow its DBIRTH.
    if (done && buffer_) replayMore_ = true;
    return done;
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
        const bool replaying = replayMore_ && link_ == Link::kLive &&
                               unwritten_.size() < kMostUnwritten / 2;
        Pump(replaying ? milliseconds(0) : kPoll);
        const bool answering = link_ == Link::kConnecting || link_ == Link::kSubscribing;
        if (answering && Clock::now() >= answerBy_) {
            Drop("the broker did not answer within " + Seconds(kAnswerWait));
        }
        if (congested_ && link_ != Link::kDown) {
            Drop("more than " + std::to_string(kMostQueued) +
                 " messages wait for a broker that takes none");
        }
        if (hostLeft_) {
            Leave();
            retryAt = Clock::now();
            continue;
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
    SetLink(Link::kConnecting);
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
    if (link_ == Link::kLive) Replay();
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
    if (rc != MOSQ_ERR_SUCCESS && link_ != Link::kDown) Drop(Why(rc));
}

// Hands the queue to libmosquitto up to kMostUnwritten not yet written;
// the rest waits in the queue.
void EdgeNode::Flush() {
    std::vector<Message> batch;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        while (!outbox_.empty() && unwritten_.size() + batch.size() < kMostUnwritten) {
            batch.push_back(std::move(outbox_.front()));
            outbox_.pop_front();
        }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Message &message = batch[i];
        // libmosquitto may write the message, and report it written, before
        // the call returns; the mid is known to Published by then.
        publishing_ = true;
        writtenAtOnce_ = false;
        const int rc = mosquitto_publish(mosq_, &publishingMid_, message.topic.c_str(),
                                         static_cast<int>(message.payload.size()),
                                         message.payload.data(), message.qos, message.retain);
        publishing_ = false;
        if (rc == MOSQ_ERR_SUCCESS && writtenAtOnce_) {
            if (!message.rows.empty()) {
                const std::lock_guard<std::mutex> lock(mutex_);
                session_.Confirm(message.rows);
            }
            continue;
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            unwritten_.push_back({publishingMid_, std::move(message.changes), std::move(message.rows)});
            continue;
        }
        // The connection is failing: this message and the rest of the batch
        // go to the buffer, and the failure is told once.
        say_("publishing on " + message.topic + " failed: " + Why(rc));
        const std::lock_guard<std::mutex> lock(mutex_);
        session_.Spill(std::span<const Message>(batch).subspan(i));
        return;
    }
}

// The buffer's next changes, while libmosquitto's queue has room for them.
void EdgeNode::Replay() {
    if (!buffer_ || !replayMore_ || unwritten_.size() >= kMostUnwritten / 2) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (outbox_.size() >= kMostUnwritten) return;
        std::vector<Message> out;
        replayMore_ = session_.Replay(kReplayChunk, Now(), out);
        for (Message &message : out) outbox_.push_back(std::move(message));
    }
    Flush();
}

// The session is over: nothing more is sent until the births of the next
// one. What the broker did not take goes to the buffer, in the order it was made.
void EdgeNode::Drop(const std::string &why) {
    if (link_ == Link::kDown) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        SpillUnsent();
        session_.End();
    }
    unwritten_.clear();
    congested_ = false;
    replayMore_ = false;
    hostLeft_ = false;
    if (host_) host_->Forget();
    const bool answering = link_ == Link::kConnecting || link_ == Link::kSubscribing;
    // Down first: the disconnect below may call back into Disconnected.
    SetLink(Link::kDown);
    if (answering) {
        mosquitto_disconnect(mosq_);
    } else if (const int socket = mosquitto_socket(mosq_); socket >= 0) {
        // A session given up on while the socket is open (a broker that takes
        // nothing) ends without DISCONNECT, so that the broker sends the will.
        shutdown(socket, SHUT_RDWR);
        mosquitto_loop_read(mosq_, 1);
    }
    say_("connection to the broker lost: " + why);
}

// Under mutex_: what the broker was not sent, oldest first, to the buffer.
void EdgeNode::SpillUnsent() {
    std::vector<Message> lost;
    for (Unwritten &message : unwritten_) {
        lost.push_back({{}, {}, 0, false, std::move(message.changes), {}});
        message.changes.clear();
    }
    for (Message &message : outbox_) lost.push_back(std::move(message));
    session_.Spill(lost);
    outbox_.clear();
}

std::vector<std::string> EdgeNode::Subscriptions() const {
    std::vector<std::string> topics = session_.CommandTopics();
    if (host_) topics.push_back(host_->Topic());
    return topics;
}

void EdgeNode::GoLive() {
    std::size_t births = 0;
    std::uint64_t buffered = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Message> out = session_.Begin(bdSeq_, Now());
        births = out.size();
        for (Message &message : out) outbox_.push_back(std::move(message));
        if (buffer_) buffered = buffer_->size();
    }
    SetLink(Link::kLive);
    pause_ = kFirstPause;
    replayMore_ = buffered > 0;
    say_("online: NBIRTH with bdSeq " + std::to_string(bdSeq_) + " and " + std::to_string(births - 1) +
         " DBIRTH" +
         (buffered > 0 ? ", then " + std::to_string(buffered) + " buffered changes as historical" : ""));
}

void EdgeNode::HostSays(std::string_view payload) {
    const std::string host = "the primary host " + host_->id();
    std::string why;
    switch (host_->Observe(payload, why)) {
        case PrimaryHost::Verdict::kUnreadable:
        case PrimaryHost::Verdict::kStale: say_("a STATE of " + host + " was ignored: " + why); return;
        case PrimaryHost::Verdict::kOnline:
            if (link_ != Link::kWaitingForHost) return;
            say_(host + " is online");
            GoLive();
            return;
        case PrimaryHost::Verdict::kOffline:
            if (link_ != Link::kLive) return;
            say_(host + " is offline: NDEATH, and a new session that waits for it");
            hostLeft_ = true;
            return;
    }
}

void EdgeNode::Connected(int reason) {
    if (reason != 0) {
        const char *words = options_.broker.version == MqttVersion::kV5
                                ? mosquitto_reason_string(reason)
                                : mosquitto_connack_string(reason);
        Drop(std::string("the broker refused the connection: ") + words);
        return;
    }
    const std::vector<std::string> topics = Subscriptions();
    std::vector<char *> names;
    for (const std::string &topic : topics) names.push_back(const_cast<char *>(topic.c_str()));
    const int rc = mosquitto_subscribe_multiple(
        mosq_, &subscribeMid_, static_cast<int>(names.size()), names.data(), 1, 0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        Drop("cannot subscribe to the commands: " + Why(rc));
        return;
    }
    SetLink(Link::kSubscribing);
    answerBy_ = Clock::now() + kAnswerWait;
    say_("connected to " + options_.broker.host + ":" + std::to_string(options_.broker.port) +
         " with bdSeq " + std::to_string(bdSeq_));
}

void EdgeNode::Subscribed(int mid, std::span<const int> granted) {
    if (mid != subscribeMid_ || link_ != Link::kSubscribing) return;
    const std::vector<std::string> topics = Subscriptions();
    for (std::size_t i = 0; i < granted.size() && i < topics.size(); ++i) {
        if (granted[i] > 2)
            say_("the broker refused the subscription to " + topics[i] +
                 ": messages there will not arrive");
    }
    if (host_ && !host_->online()) {
        SetLink(Link::kWaitingForHost);
        say_("connected; waiting for the primary host " + host_->id() + " to be online");
        return;
    }
    GoLive();
}

void EdgeNode::Arrived(const std::string &topic, std::string_view payload) {
    if (host_ && topic == host_->Topic()) {
        if (link_ != Link::kDown && link_ != Link::kConnecting) HostSays(payload);
        return;
    }
    if (link_ != Link::kLive) {
        // Only a host that saw the births has any business commanding.
        say_("a command on " + Printable(topic) + " was ignored: the node has not sent its births");
        return;
    }
    Session::Reply reply;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        reply = session_.Command(topic, payload, Now());
        for (Message &message : reply.messages) outbox_.push_back(std::move(message));
    }
    // Outside the lock: the handler may feed the node at once.
    for (const DeviceCommand &command : reply.commands) options_.commands(command);
}

EdgeNode::Stats EdgeNode::Snapshot() {
    Stats stats;
    stats.link = kLinks[static_cast<std::size_t>(shown_.load())];
    stats.written = written_.load(std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (buffer_) {
        stats.buffered = buffer_->size();
        stats.bufferLimit = buffer_->limit();
        stats.dropped = buffer_->dropped();
    }
    return stats;
}

void EdgeNode::Published(int mid) {
    written_.fetch_add(1, std::memory_order_relaxed);
    if (mid == deathMid_) {
        deathTaken_ = true;
        return;
    }
    if (publishing_ && mid == publishingMid_) {
        writtenAtOnce_ = true;
        return;
    }
    const auto written = std::find_if(unwritten_.begin(), unwritten_.end(),
                                      [mid](const Unwritten &message) { return message.mid == mid; });
    if (written == unwritten_.end()) return;
    if (!written->rows.empty()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        session_.Confirm(written->rows);
    }
    unwritten_.erase(written);
}

void EdgeNode::Disconnected(int reason) {
    if (link_ != Link::kDown && !stopping_) Drop(reason == 0 ? "disconnected" : Why(reason));
}

// A planned stop: the queue, then NDEATH at QoS 1, and DISCONNECT once the
// broker took it (MQTT 5: with the will, as Sparkplug asks, so a host hears
// of the stop even when the NDEATH got lost).
void EdgeNode::Finish() {
    if (link_ == Link::kDown || link_ == Link::kConnecting) {
        SetLink(Link::kDown);
        return;
    }
    SayGoodbye(options_.broker.version == MqttVersion::kV5);
}

// The primary host went offline: this session ends with its NDEATH, and the
// next, with a new bdSeq, waits for the host to be online again.
void EdgeNode::Leave() {
    hostLeft_ = false;
    if (SayGoodbye(false)) say_("reconnecting to wait for the primary host");
}

// What is queued, then NDEATH, awaited for kDeathWait at most, then
// DISCONNECT. What was not yet written goes to the buffer at once, in order;
// some of it may still reach the broker before the NDEATH, and then comes
// again as historical (at least once, never lost). False when the connection
// was lost first.
bool EdgeNode::SayGoodbye(bool withWill) {
    if (link_ == Link::kLive) Flush();
    replayMore_ = false;
    Message death;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        death = session_.Will(bdSeq_, Now());
        SpillUnsent();
        session_.End();
    }
    deathTaken_ = false;
    const int rc = mosquitto_publish(mosq_, &deathMid_, death.topic.c_str(),
                                     static_cast<int>(death.payload.size()), death.payload.data(),
                                     death.qos, death.retain);
    const Clock::time_point until = Clock::now() + kDeathWait;
    while (rc == MOSQ_ERR_SUCCESS && !deathTaken_ && link_ != Link::kDown && Clock::now() < until) {
        Pump(std::chrono::ceil<milliseconds>(until - Clock::now()));
    }
    if (link_ == Link::kDown) return false;
    unwritten_.clear();
    say_(deathTaken_ ? "NDEATH sent, bdSeq " + std::to_string(bdSeq_)
                     : "the broker did not take the NDEATH within " + Seconds(kDeathWait));
    if (withWill) {
        mosquitto_disconnect_v5(mosq_, MQTT_RC_DISCONNECT_WITH_WILL_MSG, nullptr);
    } else {
        mosquitto_disconnect(mosq_);
    }
    // The DISCONNECT goes out with the next write.
    mosquitto_loop_write(mosq_, 1);
    SetLink(Link::kDown);
    if (host_) host_->Forget();
    return true;
}

}  // namespace vidid::cli::gateway::mqtt
