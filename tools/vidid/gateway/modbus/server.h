// SPDX-License-Identifier: MIT
// vidid serve's Modbus TCP side: a listening socket, a thread per connection
// that takes each request off its socket whole, by its MBAP header, and
// answers it, and the requests run on the line one at a time through the
// queue. libmodbus opens the listening socket; the gateway frames requests
// and answers itself.
#pragma once

#include <modbus.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/line.h"
#include "gateway/modbus/identification.h"
#include "gateway/modbus/map.h"
#include "gateway/modbus/observer.h"
#include "gateway/modbus/typed.h"
#include "gateway/queue.h"

namespace vidid::cli::gateway::modbus {

struct NetworkOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 1502;
    std::uint32_t maxClients = 32;
    Milliseconds idleTimeout{60000};  // 0: an idle connection stays for ever
};

// A line as the server reaches it: the unit id that chooses it (none: every
// id, on a gateway of one line) and the queue of its line thread.
struct Route {
    std::optional<std::uint8_t> unit;
    Queue *queue = nullptr;
    // The line's input registers; with none, function 4 reads the raw map.
    const TypedMap *typed = nullptr;
};

// What a request is answered with: its exception, or a read's registers.
struct Answer {
    Exception exception = kNoException;
    std::vector<std::uint16_t> values;
};

// What one look at the listening socket did: took a connection (and served,
// refused or made room for it), found none, or failed with the error, after
// which the caller waits before it looks again.
struct Accepted {
    bool connection = false;
    int error = 0;
};

// The socket's own address, as "127.0.0.1:1502" or "[::1]:1502".
std::string LocalEndpoint(int fd);
// True when the socket listens on a loopback address only.
bool Loopback(int fd);

class Server {
public:
    Server(const NetworkOptions &options, Identity identity, std::vector<Route> routes,
           Counts &counts, Line::Say say);
    ~Server() { JoinAll(); }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Takes a waiting connection off the listening socket. With every slot
    // taken, the connection idle the longest makes room for it; when none is
    // idle, the new one is closed.
    Accepted Accept(int listenFd);
    std::size_t Clients() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return Serving();
    }
    // Tells the observer of every answer and connection from now on.
    void Watch(ServerObserver &observer) { observer_ = &observer; }
    // The gateway stops: idle connections close at once, and each with a
    // request under way closes once it has answered it (the queue answers
    // what waits there).
    void BeginStop();
    void JoinAll() {
        for (const auto &connection : connections_) {
            if (connection->thread.joinable()) connection->thread.join();
        }
        connections_.clear();
    }

private:
    // Guarded by mutex_, but for the thread and, in its own thread, fd.
    struct Connection {
        int fd = -1;  // closed and set to -1 by its own thread
        std::string peer;
        std::string closing;  // why it closes; empty while it serves
        bool busy = false;    // a request on its way in, in the queue or on the line
        Clock::time_point idleSince;
        bool done = false;
        std::thread thread;
    };

    void Run(Connection &connection);
    std::string Exchange(Connection &connection);
    // Waits for a request's first byte: empty when one came, else why the
    // connection closes (idle too long, or closed by the gateway).
    std::string AwaitRequest(Connection &connection);
    bool TakeTurn(Connection &connection);  // false when it is to close
    bool Rest(Connection &connection);      // answered; false when it is to close
    std::string Closing(Connection &connection);
    Pdu Respond(std::uint8_t unit, std::span<const std::uint8_t> pdu);
    Pdu Refused(std::uint8_t function, Exception exception);
    Answer OnLine(const Request &request, Queue &queue);
    Answer OnTyped(const Request &request, const Route &route);
    Connection *Idlest(Clock::time_point now);
    std::size_t Serving() const;
    void Reap();
    std::string ClientCount() const {
        return std::to_string(Serving()) + " of " + std::to_string(options_.maxClients) +
               " clients";
    }

    const NetworkOptions &options_;
    const Identity identity_;
    const std::vector<Route> routes_;
    std::vector<std::optional<std::uint8_t>> units_;  // each route's, for RouteUnit
    Counts &counts_;
    Line::Say say_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    bool stopping_ = false;
    ServerObserver *observer_ = nullptr;
};

class Listener {
public:
    ~Listener();
    bool Open(const NetworkOptions &options, std::string &error);
    int Fd() const { return fd_; }

private:
    modbus_t *context_ = nullptr;
    int fd_ = -1;
};

}  // namespace vidid::cli::gateway::modbus
