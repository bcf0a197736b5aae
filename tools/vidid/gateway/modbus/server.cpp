// SPDX-License-Identifier: MIT
#include "gateway/modbus/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>

#include "gateway/modbus/frame.h"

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
}

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<Milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

std::string Within(Milliseconds time) { return "within " + std::to_string(time.count()) + " ms"; }

// Exactly the bytes asked for by the deadline (`before`: of this request,
// already taken); why not, or empty.
std::string Receive(int fd, std::span<std::uint8_t> bytes, std::size_t before,
                    Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0) return "no whole request " + Within(kRequestTimeout);
        pollfd ready{fd, POLLIN, 0};
        const int events = ::poll(&ready, 1, left);
        if (events < 0 && errno != EINTR) return std::string("poll failed: ") + std::strerror(errno);
        if (events <= 0) continue;
        const ssize_t taken = ::recv(fd, bytes.data() + got, bytes.size() - got, 0);
        if (taken == 0) return before + got == 0 ? "disconnected" : "disconnected mid-request";
        if (taken < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == ECONNRESET) return "disconnected";
            return std::string("receive failed: ") + std::strerror(errno);
        }
        got += static_cast<std::size_t>(taken);
    }
    return {};
}

// The whole frame by the deadline; why not, or empty. A client that reads
// nothing holds up its own connection only, and that not for long.
std::string Send(int fd, std::span<const std::uint8_t> bytes) {
    const Clock::time_point deadline = Clock::now() + kRequestTimeout;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t put =
            ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put >= 0) {
            sent += static_cast<std::size_t>(put);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::strerror(errno);
        const int left = MillisecondsLeft(deadline);
        if (left == 0) {
            return std::to_string(sent) + " of its " + std::to_string(bytes.size()) + " bytes " +
                   Within(kRequestTimeout) + ": the client does not read";
        }
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, left) < 0 && errno != EINTR) {
            return std::string("poll failed: ") + std::strerror(errno);
        }
    }
    return {};
}

// Bytes that wait on the socket: a request on its way in.
bool Waiting(int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 && bytes > 0;
}

// Errors of accept that say nothing of the listening socket: the connection
// went before it was taken, or the network failed it. Every other error, a
// want of descriptors or memory first of all, would come back at once.
bool Passing(int error) {
    switch (error) {
    case EAGAIN:  // EWOULDBLOCK too, on Linux
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETUNREACH:
    case EPERM:
        return true;
    default: return false;
    }
}

std::string SecondsText(Clock::duration time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(time).count());
    return text;
}

}  // namespace

Accepted Server::Accept(int listenFd) {
    Reap();
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&address), &length,
                             SOCK_CLOEXEC);
    if (fd < 0) return {false, Passing(errno) ? 0 : errno};
    SetSocketOptions(fd);
    const std::string peer = Endpoint(address);
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Serving() >= options_.maxClients) {
        Connection *idlest = Idlest(now);
        if (idlest == nullptr) {
            ::close(fd);
            if (observer_ != nullptr) observer_->Connection(ConnectionEvent::kRefused);
            say_("refused client " + peer + ": already " + ClientCount() +
                 ", each with a request under way (--max-clients)");
            return {true, 0};
        }
        idlest->closing = "made room for " + peer + ": every slot was taken (--max-clients), " +
                          "and it was idle the longest, " + SecondsText(now - idlest->idleSince);
        ::shutdown(idlest->fd, SHUT_RDWR);
        if (observer_ != nullptr) observer_->Connection(ConnectionEvent::kDisplaced);
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->peer = peer;
    connection->idleSince = now;
    Connection &started = *connection;
    connections_.push_back(std::move(connection));
    if (observer_ != nullptr) observer_->Connection(ConnectionEvent::kOpened);
    say_("client " + peer + " connected; " + ClientCount());
    started.thread = std::thread(&Server::Run, this, std::ref(started));
    return {true, 0};
}

Server::Connection *Server::Idlest(Clock::time_point now) {
    Connection *idlest = nullptr;
    for (const auto &connection : connections_) {
        Connection &candidate = *connection;
        if (candidate.done || candidate.busy || !candidate.closing.empty() ||
            Waiting(candidate.fd)) {
            continue;
        }
        if (idlest == nullptr || now - candidate.idleSince > now - idlest->idleSince) {
            idlest = &candidate;
        }
    }
    return idlest;
}

std::size_t Server::Serving() const {
    std::size_t serving = 0;
    for (const auto &connection : connections_) {
        serving += !connection->done && connection->closing.empty();
    }
    return serving;
}

void Server::BeginStop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const auto &connection : connections_) {
        if (connection->done || connection->busy || !connection->closing.empty() ||
            Waiting(connection->fd)) {
            continue;
        }
        connection->closing = "the gateway stops";
        ::shutdown(connection->fd, SHUT_RDWR);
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
    const std::string why = Exchange(connection);
    const std::lock_guard<std::mutex> lock(mutex_);
    ::close(connection.fd);
    connection.fd = -1;
    connection.done = true;
    if (observer_ != nullptr) observer_->Connection(ConnectionEvent::kClosed);
    say_("client " + connection.peer + " gone (" + why + "); " + ClientCount());
}

std::string Server::Exchange(Connection &connection) {
    std::array<std::uint8_t, kMaxFrameBytes> frame{};
    for (;;) {
        if (std::string why = AwaitRequest(connection); !why.empty()) return why;
        if (!TakeTurn(connection)) return Closing(connection);
        // The whole request within the time-out of its first byte.
        const Clock::time_point deadline = Clock::now() + kRequestTimeout;
        const std::span<std::uint8_t> head(frame.data(), kHeaderBytes);
        std::string fault = Receive(connection.fd, head, 0, deadline);
        if (!fault.empty()) return fault;
        const Header header = ParseHeader(std::span<const std::uint8_t, kHeaderBytes>(head));
        // Where a frame does not line up, nothing after it can be trusted.
        if (fault = HeaderFault(header); !fault.empty()) return "malformed frame (" + fault + ")";
        const std::span<std::uint8_t> pdu(frame.data() + kHeaderBytes, header.PduBytes());
        if (fault = Receive(connection.fd, pdu, kHeaderBytes, deadline); !fault.empty()) {
            return fault;
        }
        const Pdu answer = Respond(header.unit, pdu);
        TellAnswer(observer_, pdu, answer);
        if (fault = Send(connection.fd, Frame(header, answer)); !fault.empty()) {
            return "the answer could not be sent: " + fault;
        }
        if (!Rest(connection)) return Closing(connection);
    }
}

std::string Server::AwaitRequest(Connection &connection) {
    for (;;) {
        int wait = -1;  // for ever
        if (options_.idleTimeout.count() > 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            wait = MillisecondsLeft(connection.idleSince + options_.idleTimeout);
            if (wait == 0) {
                if (connection.closing.empty()) {
                    connection.closing = "idle for " + SecondsText(options_.idleTimeout) +
                                         " (--idle-timeout)";
                }
                return connection.closing;
            }
        }
        pollfd ready{connection.fd, POLLIN, 0};
        const int events = ::poll(&ready, 1, wait);
        if (events < 0 && errno != EINTR) return std::string("poll failed: ") + std::strerror(errno);
        if (events > 0) return {};
    }
}

bool Server::TakeTurn(Connection &connection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!connection.closing.empty()) return false;
    connection.busy = true;
    return true;
}

bool Server::Rest(Connection &connection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    connection.busy = false;
    connection.idleSince = Clock::now();
    if (stopping_ && connection.closing.empty()) connection.closing = "the gateway stops";
    return connection.closing.empty();
}

std::string Server::Closing(Connection &connection) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return connection.closing;
}

Server::Server(const NetworkOptions &options, Identity identity, std::vector<Route> routes,
               Counts &counts, Line::Say say)
    : options_(options), identity_(std::move(identity)), routes_(std::move(routes)),
      counts_(counts), say_(std::move(say)) {
    for (const Route &route : routes_) units_.push_back(route.unit);
}

Pdu Server::Respond(std::uint8_t unit, std::span<const std::uint8_t> pdu) {
    const std::uint8_t function = pdu[0];
    const UnitRoute route = RouteUnit(unit, units_);
    // Ids 0 and 255 name the gateway itself, whose identification it is,
    // however many lines it has.
    const bool itself = unit == 0 || unit == 0xFF;
    if (route.exception != kNoException && !(itself && function == kEncapsulated)) {
        return Refused(function, route.exception);
    }
    if (function == kEncapsulated) {
        Identified identified = Identify(pdu, identity_);
        ++counts_.requests;
        if (identified.exception != kNoException) ++counts_.failedRequests;
        return std::move(identified.pdu);
    }
    const Decoded decoded = Decode(pdu);
    if (!decoded.request) return Refused(function, decoded.exception);
    const Route &line = routes_[*route.line];
    const Answer answer =
        decoded.request->function == kReadInput && line.typed != nullptr && !line.typed->Empty()
            ? OnTyped(*decoded.request, line)
            : OnLine(*decoded.request, *line.queue);
    if (answer.exception != kNoException) return ExceptionPdu(function, answer.exception);
    return AnswerPdu(*decoded.request, answer.values);
}

Pdu Server::Refused(std::uint8_t function, Exception exception) {
    ++counts_.requests;
    ++counts_.failedRequests;
    return ExceptionPdu(function, exception);
}

Answer Server::OnLine(const Request &request, Queue &queue) {
    Job job{ToLine(request), Clock::now(), {}};
    std::future<LineOutcome> outcome = job.outcome.get_future();
    if (!queue.Push(job)) {
        ++counts_.requests;
        ++counts_.failedRequests;
        return {kPathUnavailable, {}};
    }
    LineOutcome done = outcome.get();
    return {ExceptionOf(done), std::move(done.values)};
}

// The tags' words come through the queue as function 3's do, so the copy and
// max_age serve them alike; a read that fails ends the request.
Answer Server::OnTyped(const Request &request, const Route &route) {
    const TypedRead read = Resolve(*route.typed, request.address, request.count);
    if (read.exception != kNoException) {
        ++counts_.requests;
        ++counts_.failedRequests;
        return {read.exception, {}};
    }
    std::vector<LineOutcome> outcomes;
    for (const LineRequest &words : read.reads) {
        Job job{words, Clock::now(), {}};
        std::future<LineOutcome> outcome = job.outcome.get_future();
        if (!route.queue->Push(job)) {
            // The reads that ran counted as requests; this one answers for all.
            counts_.requests -= outcomes.size();
            ++counts_.requests;
            ++counts_.failedRequests;
            return {kPathUnavailable, {}};
        }
        outcomes.push_back(outcome.get());
        if (!outcomes.back().Done()) break;
    }
    // The line counted each read as a request, and a failed one as failed.
    if (!outcomes.empty()) counts_.requests -= outcomes.size() - 1;
    TypedAnswer answer = AnswerTyped(read, outcomes);
    if (answer.exception != kNoException && outcomes.back().Done()) ++counts_.failedRequests;
    return {answer.exception, std::move(answer.values)};
}

Listener::~Listener() {
    if (fd_ >= 0) ::close(fd_);
    if (context_ != nullptr) modbus_free(context_);
}

// libmodbus resolves the address and binds and listens, IPv4 or IPv6.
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
