// vidid serve, the network side. libmodbus takes each request off its socket
// and sends each answer; a thread per connection, so that a client that
// stalls holds up nobody but itself, and one line thread that runs the
// requests in the order they came, one at a time.
#include "serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "serve_line.h"
#include "stop_signal.h"

namespace vidid::cli {
namespace serve {
namespace {

// A request must arrive whole within this time of its first byte.
constexpr Milliseconds kRequestTimeout{2000};
constexpr int kBacklog = 16;
constexpr std::uint32_t kDefaultMaxClients = 32;
constexpr std::uint32_t kMostClients = 256;
constexpr std::uint32_t kDefaultSummarySeconds = 60;
constexpr int kKeepIdleSeconds = 60;  // a peer that vanished frees its slot in about 90 s
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 3;

constexpr std::uint32_t kMaxDurationMs = 3600U * 1000U;

std::mutex sayMutex;

// The operations log: one line on stderr per change of state.
void Say(const std::string &text) {
    const std::lock_guard<std::mutex> lock(sayMutex);
    std::fprintf(stderr, "vidid serve: %s\n", text.c_str());
    std::fflush(stderr);
}

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 1502;
    std::optional<std::uint8_t> unit;
    std::uint32_t maxClients = kDefaultMaxClients;
    std::uint32_t summarySeconds = kDefaultSummarySeconds;
    Policy policy;
};

// "5,10-12" as a set of DB numbers; false with a reason.
bool ParseDbList(std::string_view text, std::bitset<256> &dbs, std::string &error) {
    dbs.reset();
    if (text.empty()) {
        error = "the list is empty";
        return false;
    }
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const std::size_t dash = item.find('-');
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        const bool ok = dash == std::string_view::npos
                            ? ParseNumber(item, 255, first)
                            : ParseNumber(item.substr(0, dash), 255, first) &&
                                  ParseNumber(item.substr(dash + 1), 255, last);
        if (dash == std::string_view::npos) last = first;
        if (!ok || first > last) {
            error = "'" + std::string(item) + "' is neither a DB number (0 to 255) nor a range N-M";
            return false;
        }
        for (std::uint32_t db = first; db <= last; ++db) dbs.set(db);
        if (comma != std::string_view::npos && text.empty()) {
            error = "the list ends with a comma";
            return false;
        }
    }
    return true;
}

// "127.0.0.1:1502", "[::1]:1502", "localhost:1502"; false with a reason.
bool ParseListen(std::string_view text, std::string &host, std::uint16_t &port,
                 std::string &error) {
    std::string_view hostPart;
    std::string_view portPart;
    if (text.starts_with('[')) {
        const std::size_t close = text.find("]:");
        if (close == std::string_view::npos) {
            error = "an IPv6 address goes in brackets, with the port after it: [::1]:1502";
            return false;
        }
        hostPart = text.substr(1, close - 1);
        portPart = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos || text.find(':') != colon) {
            error = "give ADDRESS:PORT, such as 127.0.0.1:1502 or [::1]:1502";
            return false;
        }
        hostPart = text.substr(0, colon);
        portPart = text.substr(colon + 1);
    }
    std::uint32_t number = 0;
    if (hostPart.empty()) {
        error = "the address is missing; 0.0.0.0 listens on every interface";
        return false;
    }
    if (!ParseNumber(portPart, 65535, number)) {
        error = "'" + std::string(portPart) + "' is not a port number from 0 to 65535";
        return false;
    }
    host = hostPart;
    port = static_cast<std::uint16_t>(number);
    return true;
}

Options OptionsFrom(const Arguments &arguments) {
    const Command &command = *arguments.command;
    if (!arguments.positional.empty()) {
        UsageError(command, "unexpected '" + arguments.positional[0] + "'");
    }
    Options options;
    std::string error;
    if (const std::optional<std::string> listen = arguments.Value("--listen")) {
        if (!ParseListen(*listen, options.host, options.port, error)) {
            UsageError(command, "--listen: " + error);
        }
    }
    if (arguments.Has("--unit")) {
        options.unit = static_cast<std::uint8_t>(Unsigned(arguments, "--unit", 0, 255, 0));
    }
    options.maxClients =
        Unsigned(arguments, "--max-clients", 1, kMostClients, kDefaultMaxClients);
    options.summarySeconds = Unsigned(arguments, "--summary", 0, 86400, kDefaultSummarySeconds);
    // A bare number counts milliseconds; at most an hour.
    options.policy.maxAge =
        Milliseconds(Duration(arguments, "--max-age", 1, 0, kMaxDurationMs, 0));
    if (arguments.Has("--read-only") && arguments.Has("--write-db")) {
        UsageError(command, "--read-only and --write-db exclude each other");
    }
    options.policy.readOnly = arguments.Has("--read-only");
    if (const std::optional<std::string> list = arguments.Value("--write-db")) {
        std::bitset<256> dbs;
        if (!ParseDbList(*list, dbs, error)) UsageError(command, "--write-db: " + error);
        options.policy.writeDbs = dbs;
    }
    return options;
}

// One request on its way to the line, and its outcome on the way back.
struct Job {
    Request request;
    std::promise<Outcome> outcome;
};

class Queue {
public:
    // False when the gateway stops: the job will not run.
    bool Push(Job &job) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(&job);
        ready_.notify_one();
        return true;
    }
    // The next job in arrival order, or null at the deadline; false when stopping.
    bool Pop(std::optional<Clock::time_point> until, Job *&job) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto due = [&] { return stopping_ || !jobs_.empty(); };
        if (until) {
            ready_.wait_until(lock, *until, due);
        } else {
            ready_.wait(lock, due);
        }
        job = nullptr;
        if (stopping_) return false;
        if (!jobs_.empty()) {
            job = jobs_.front();
            jobs_.pop_front();
        }
        return true;
    }
    // The jobs still waiting are answered 0A; the one running finishes.
    void Stop() {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (Job *job : jobs_) job->outcome.set_value({kPathUnavailable, {}});
        jobs_.clear();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job *> jobs_;
    bool stopping_ = false;
};

void LineLoop(Line &line, Queue &queue) {
    Job *job = nullptr;
    while (queue.Pop(line.NextReopen(), job)) {
        if (const std::optional<Clock::time_point> at = line.NextReopen();
            at && Clock::now() >= *at) {
            line.Reopen();
        }
        if (job != nullptr) job->outcome.set_value(line.Run(job->request));
    }
}

std::string Endpoint(const sockaddr_storage &address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

std::string LocalEndpoint(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return "?";
    return Endpoint(address);
}

std::string PeerEndpoint(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return "?";
    return Endpoint(address);
}

bool Loopback(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return false;
    if (address.ss_family == AF_INET6) {
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr);
    }
    return (ntohl(reinterpret_cast<const sockaddr_in &>(address).sin_addr.s_addr) >> 24) == 127;
}

void SetSocketOptions(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds,
                 sizeof kKeepIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
    // An answer to a client that reads nothing fails in time instead of waiting.
    timeval send{};
    send.tv_sec = kRequestTimeout.count() / 1000;
    send.tv_usec = static_cast<suseconds_t>(kRequestTimeout.count() % 1000 * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);
}

std::string ReceiveFailure(int error) {
    switch (error) {
    case ECONNRESET: return "disconnected";
    case ETIMEDOUT:
        return "no whole request within " + std::to_string(kRequestTimeout.count()) + " ms";
    case EMBBADDATA: return "malformed frame (too long)";
    default: return std::string("receive failed: ") + modbus_strerror(error);
    }
}

// The frame's MBAP header against what libmodbus took off the socket. A
// stream whose frames do not line up cannot be followed, so such a client is
// dropped rather than answered from misread bytes.
bool Whole(const std::uint8_t *frame, int length, int header) {
    if (length <= header) return false;
    const int protocol = MODBUS_GET_INT16_FROM_INT8(frame, 2);
    const int following = MODBUS_GET_INT16_FROM_INT8(frame, 4);
    return protocol == 0 && following == length - (header - 1);
}

bool Reply(modbus_t *context, const std::uint8_t *frame, int length, const Request &request,
           const Outcome &outcome) {
    if (outcome.exception != kNoException) {
        return modbus_reply_exception(context, frame, outcome.exception) >= 0;
    }
    // libmodbus frames the answer from a mapping of exactly the registers asked
    // for; a write's answer echoes the request.
    modbus_mapping_t *mapping = modbus_mapping_new_start_address(
        0, 0, 0, 0, request.address, request.count, request.address, request.count);
    if (mapping == nullptr) return false;
    for (std::size_t i = 0; i < outcome.values.size(); ++i) {
        mapping->tab_registers[i] = outcome.values[i];
        mapping->tab_input_registers[i] = outcome.values[i];
    }
    const int sent = modbus_reply(context, frame, length, mapping);
    modbus_mapping_free(mapping);
    return sent >= 0;
}

class Server {
public:
    Server(const Options &options, Queue &queue, Counts &counts)
        : options_(options), queue_(queue), counts_(counts) {}
    ~Server() { JoinAll(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Takes a waiting connection off the listening socket.
    void Accept(modbus_t *listener, int listenFd);
    std::size_t Clients() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return active_;
    }
    // Ends every connection: each thread sees its socket close.
    void ShutdownAll() {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &connection : connections_) {
            if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
        }
    }
    void JoinAll() {
        for (const auto &connection : connections_) {
            if (connection->thread.joinable()) connection->thread.join();
        }
        connections_.clear();
    }

private:
    struct Connection {
        int fd = -1;  // guarded by mutex_: closed and set to -1 by its own thread
        std::string peer;
        std::thread thread;
        bool done = false;
    };

    void Run(Connection &connection);
    std::string Exchange(modbus_t *context, Connection &connection);
    Outcome OnLine(const Request &request);
    void Reap();
    std::string ClientCount() const {
        return std::to_string(active_) + " of " + std::to_string(options_.maxClients) + " clients";
    }

    const Options &options_;
    Queue &queue_;
    Counts &counts_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::size_t active_ = 0;
};

void Server::Accept(modbus_t *listener, int listenFd) {
    Reap();
    int listening = listenFd;
    const int fd = modbus_tcp_pi_accept(listener, &listening);
    if (fd < 0) return;  // gone before it was taken, or nothing was waiting
    SetSocketOptions(fd);
    const std::string peer = PeerEndpoint(fd);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (active_ >= options_.maxClients) {
        ::close(fd);
        Say("refused client " + peer + ": already " + ClientCount() + " (--max-clients)");
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->peer = peer;
    Connection &started = *connection;
    connections_.push_back(std::move(connection));
    ++active_;
    Say("client " + peer + " connected; " + ClientCount());
    started.thread = std::thread(&Server::Run, this, std::ref(started));
}

void Server::Reap() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &connection : finished) connection->thread.join();
}

void Server::Run(Connection &connection) {
    std::string why = "cannot set up the connection";
    if (modbus_t *context = modbus_new_tcp_pi(nullptr, "0")) {
        modbus_set_socket(context, connection.fd);
        // With no byte time-out, the indication time-out bounds the whole
        // request from its first byte: Linux's select counts down the time left.
        const auto timeout = kRequestTimeout.count();
        modbus_set_indication_timeout(context, static_cast<std::uint32_t>(timeout / 1000),
                                      static_cast<std::uint32_t>(timeout % 1000 * 1000));
        modbus_set_byte_timeout(context, 0, 0);
        why = Exchange(context, connection);
        modbus_free(context);
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ::close(connection.fd);
        connection.fd = -1;
        connection.done = true;
        --active_;
        Say("client " + connection.peer + " gone (" + why + "); " + ClientCount());
    }
}

std::string Server::Exchange(modbus_t *context, Connection &connection) {
    std::array<std::uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> frame{};
    const int header = modbus_get_header_length(context);
    for (;;) {
        // Idle connections wait here without a time-out; a request that has
        // begun must arrive whole within the request time-out.
        pollfd ready{connection.fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return std::string("poll failed: ") + std::strerror(errno);
        }
        const int length = modbus_receive(context, frame.data());
        if (length < 0) return ReceiveFailure(errno);
        if (length == 0) continue;
        if (!Whole(frame.data(), length, header)) {
            return "malformed frame (its header does not match its length)";
        }
        if (options_.unit && frame[static_cast<std::size_t>(header) - 1] != *options_.unit) {
            continue;  // another unit's request: no answer
        }
        const Decoded decoded = Decode(std::span<const std::uint8_t>(
            frame.data() + header, static_cast<std::size_t>(length - header)));
        Outcome outcome;
        if (decoded.request) {
            outcome = OnLine(*decoded.request);
        } else {
            ++counts_.requests;
            ++counts_.exceptions;
            outcome.exception = decoded.exception;
        }
        if (!Reply(context, frame.data(), length, decoded.request.value_or(Request{}), outcome)) {
            return std::string("the answer could not be sent: ") + std::strerror(errno);
        }
    }
}

Outcome Server::OnLine(const Request &request) {
    Job job{request, {}};
    std::future<Outcome> outcome = job.outcome.get_future();
    if (!queue_.Push(job)) return {kPathUnavailable, {}};
    return outcome.get();
}

std::string Summary(const Counts &counts, std::size_t clients) {
    return "summary: " + std::to_string(counts.requests.load()) + " requests, " +
           std::to_string(counts.lineOperations.load()) + " line operations (" +
           std::to_string(counts.failedOperations.load()) + " failed), " +
           std::to_string(counts.cacheHits.load()) + " answered from the copy, " +
           std::to_string(counts.exceptions.load()) + " exceptions, " + std::to_string(clients) +
           " clients";
}

std::string Describe(const Options &options) {
    std::string text = "unit " + (options.unit ? std::to_string(*options.unit) : "any") +
                       ", at most " + std::to_string(options.maxClients) + " clients, writes: ";
    if (options.policy.readOnly) {
        text += "none (--read-only)";
    } else if (options.policy.writeDbs) {
        text += "DBs of --write-db only";
    } else {
        text += "every DB";
    }
    const auto age = options.policy.maxAge.count();
    return text + ", copy: " + (age > 0 ? "max age " + std::to_string(age) + " ms" : "off");
}

// Blocks SIGINT and SIGTERM in this thread and every thread it starts, so
// that they reach the main thread only, in its wait; restores the mask.
class StopSignalsBlocked {
public:
    StopSignalsBlocked() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &stops, &previous_);
        waiting_ = previous_;
        sigdelset(&waiting_, SIGINT);
        sigdelset(&waiting_, SIGTERM);
    }
    ~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked &) = delete;
    StopSignalsBlocked &operator=(const StopSignalsBlocked &) = delete;
    const sigset_t &Waiting() const { return waiting_; }

private:
    sigset_t previous_{};
    sigset_t waiting_{};
};

class Listener {
public:
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
        if (context_ != nullptr) modbus_free(context_);
    }
    bool Open(const Options &options, std::string &error) {
        const std::string where = options.host + ":" + std::to_string(options.port);
        context_ = modbus_new_tcp_pi(options.host.c_str(), std::to_string(options.port).c_str());
        if (context_ != nullptr) fd_ = modbus_tcp_pi_listen(context_, kBacklog);
        if (fd_ < 0) {
            error = "cannot listen on " + where + ": " + modbus_strerror(errno);
            if (options.port < 1024 && errno == EACCES) {
                error += " (ports below 1024 need CAP_NET_BIND_SERVICE)";
            }
            return false;
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return true;
    }
    modbus_t *Context() const { return context_; }
    int Fd() const { return fd_; }

private:
    modbus_t *context_ = nullptr;
    int fd_ = -1;
};

}  // namespace
}  // namespace serve

int Serve(const Arguments &arguments) {
    using namespace serve;
    const Options options = OptionsFrom(arguments);
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    const ChannelSettings settings = LineSettingsFrom(arguments, host.Info());
    if (arguments.Has("--trace") && !host.TraceTo(stdout)) {
        Say("this driver build has no line trace");
    }

    StopSignal stop;
    const StopSignalsBlocked blocked;
    Listener listener;
    std::string error;
    if (!listener.Open(options, error)) return Fail(arguments, kFailed, error);
    Say("listening on " + LocalEndpoint(listener.Fd()) + " (" + Describe(options) + ")");
    if (!Loopback(listener.Fd())) {
        Say("warning: listening beyond loopback, and Modbus TCP has no authentication: whoever "
            "reaches this address can read and write (see --read-only and --write-db)");
    }

    Counts counts;
    Line line(host, options.policy, counts, Say);
    line.Start(settings);
    Queue queue;
    std::thread lineThread(LineLoop, std::ref(line), std::ref(queue));
    Server server(options, queue, counts);

    const auto period = std::chrono::seconds(options.summarySeconds);
    Clock::time_point summaryAt = Clock::now() + period;
    while (!stop.Requested()) {
        timespec wait{};
        if (options.summarySeconds > 0) {
            const auto left = std::max(std::chrono::nanoseconds(0), summaryAt - Clock::now());
            wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
        }
        pollfd ready{listener.Fd(), POLLIN, 0};
        const int events =
            ::ppoll(&ready, 1, options.summarySeconds > 0 ? &wait : nullptr, &blocked.Waiting());
        if (events > 0 && (ready.revents & POLLIN) != 0) {
            server.Accept(listener.Context(), listener.Fd());
        }
        if (options.summarySeconds > 0 && Clock::now() >= summaryAt) {
            Say(Summary(counts, server.Clients()));
            summaryAt += period;
        }
    }

    Say("stopping");
    server.ShutdownAll();
    queue.Stop();
    lineThread.join();
    server.JoinAll();
    const bool closed = line.Close();
    Say(Summary(counts, 0));
    if (!closed) return Fail(arguments, kFailed, "port '" + settings.port + "' could not be closed");
    Say("stopped; port " + settings.port + " closed");
    return kDone;
}

}  // namespace vidid::cli
