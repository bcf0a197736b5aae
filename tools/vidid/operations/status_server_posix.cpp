// SPDX-License-Identifier: MIT
#include "operations/status_server.h"

#include <httplib.h>

namespace vidid::cli::operations {
namespace {

std::string JsonText(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + '"';
}

}  // namespace

HealthAnswer HealthOf(const std::vector<LineHealth> &lines) {
    std::string down;
    for (const LineHealth &line : lines) {
        if (line.state == "up") continue;
        if (!down.empty()) down += ',';
        down += "{\"line\":" + JsonText(line.name) + ",\"state\":" + JsonText(line.state) + "}";
    }
    if (down.empty()) return {200, "{\"status\":\"up\",\"lines\":" + std::to_string(lines.size()) + "}\n"};
    return {503, "{\"status\":\"down\",\"down\":[" + down + "]}\n"};
}

struct StatusServer::Impl {
    httplib::Server server;
};

StatusServer::StatusServer() : impl_(std::make_unique<Impl>()) {}

StatusServer::~StatusServer() { Stop(); }

bool StatusServer::Start(const std::string &host, std::uint16_t port, Metrics metrics,
                         Health health, std::string &error) {
    httplib::Server &server = impl_->server;
    server.Get("/metrics", [metrics](const httplib::Request &, httplib::Response &response) {
        response.set_content(metrics(), "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/health", [health](const httplib::Request &, httplib::Response &response) {
        const HealthAnswer answer = HealthOf(health());
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    });
    const int bound = port == 0 ? server.bind_to_any_port(host.c_str())
                                : (server.bind_to_port(host.c_str(), port) ? port : -1);
    if (bound < 0) {
        error = "cannot listen for metrics on " + host + ":" + std::to_string(port);
        return false;
    }
    port_ = static_cast<std::uint16_t>(bound);
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    return true;
}

void StatusServer::Stop() {
    if (!thread_.joinable()) return;
    impl_->server.stop();
    thread_.join();
}

}  // namespace vidid::cli::operations
