// SPDX-License-Identifier: MIT
#include "gateway/modbus/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>

namespace vidid::cli::gateway::modbus {
namespace {

// A request must arrive whole within this time of its first byte.
constexpr Milliseconds kRequestTimeout{2000};
constexpr int kBacklog = 16;
constexpr int kKeepIdleSeconds = 60;  // a peer that vanished frees its slot in about 90 s
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 3;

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

std::string PeerEndpoint(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return "?";
    return Endpoint(address);
}

}  // namespace

std::string LocalEndpoint(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return "?";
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

namespace {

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
           const Answer &outcome) {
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

}  // namespace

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
        say_("refused client " + peer + ": already " + ClientCount() + " (--max-clients)");
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->peer = peer;
    Connection &started = *connection;
    connections_.push_back(std::move(connection));
    ++active_;
    say_("client " + peer + " connected; " + ClientCount());
    started.thread = std::thread(&Server::Run, this, std::ref(started));
}

void Server::ShutdownAll() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &connection : connections_) {
        if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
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
        say_("client " + connection.peer + " gone (" + why + "); " + ClientCount());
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
        Answer outcome;
        if (decoded.request) {
            outcome = OnLine(*decoded.request);
        } else {
            ++counts_.requests;
            ++counts_.failedRequests;
            outcome.exception = decoded.exception;
        }
        if (!Reply(context, frame.data(), length, decoded.request.value_or(Request{}), outcome)) {
            return std::string("the answer could not be sent: ") + std::strerror(errno);
        }
    }
}

Answer Server::OnLine(const Request &request) {
    Job job{ToLine(request), Clock::now(), {}};
    std::future<LineOutcome> outcome = job.outcome.get_future();
    if (!queue_.Push(job)) return {kPathUnavailable, {}};
    LineOutcome done = outcome.get();
    return {ExceptionOf(done), std::move(done.values)};
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
    if (context_ != nullptr) modbus_free(context_);
}

bool Listener::Open(const NetworkOptions &options, std::string &error) {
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

}  // namespace vidid::cli::gateway::modbus
