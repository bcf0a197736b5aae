// SPDX-License-Identifier: MIT
// The gateway's own HTTP listener for monitoring (Linux, on cpp-httplib):
// GET /metrics, the Prometheus text, and GET /health, 200 while every line is
// up and 503 with the lines that are not. Both answer from what the line
// threads last recorded, never from a line itself, so a line held in a call
// never holds a scrape.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vidid::cli::operations {

struct LineHealth {
    std::string name;
    std::string state;  // "up", "lost" or "trial"
};
// The /health answer: its status and its JSON body.
struct HealthAnswer {
    int status = 200;
    std::string body;
};
HealthAnswer HealthOf(const std::vector<LineHealth> &lines);

class StatusServer {
public:
    using Metrics = std::function<std::string()>;
    using Health = std::function<std::vector<LineHealth>()>;

    StatusServer();
    ~StatusServer();
    StatusServer(const StatusServer &) = delete;
    StatusServer &operator=(const StatusServer &) = delete;

    // Listens on host:port (port 0: any free one) and serves on a thread of
    // its own; false with the reason.
    bool Start(const std::string &host, std::uint16_t port, Metrics metrics, Health health,
               std::string &error);
    std::uint16_t Port() const { return port_; }
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

}  // namespace vidid::cli::operations
