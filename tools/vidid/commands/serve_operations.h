// SPDX-License-Identifier: MIT
// vidid serve for operations teams (Linux): each line's series and progress,
// the Modbus server's series, --metrics's HTTP listener (/metrics, /health),
// and the service manager told of readiness, of the lines' progress (its
// watchdog) and of a status line. serve_posix.cpp calls these in turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "app/arguments.h"
#include "driver/host.h"
#include "gateway/line.h"
#include "gateway/modbus/server.h"
#include "gateway/queue.h"
#include "gateway/scan.h"
#include "operations/gateway_metrics.h"
#include "operations/metrics.h"
#include "operations/status_server.h"
#include "operations/watchdog.h"

namespace vidid::cli {

struct MetricsListen {
    std::string host;
    std::uint16_t port = 0;
};
// --metrics, when given; a usage error when it is no address.
std::optional<MetricsListen> MetricsListenFrom(const Arguments &arguments);

// The longest one read or write of the line can take: its settings, the gap
// its initialisation file set (ColdStart said which), the largest read.
std::chrono::milliseconds WorstCall(const ChannelSettings &settings, const Host &host);

class ServeOperations {
public:
    explicit ServeOperations(gateway::Line::Say say);
    ~ServeOperations();
    ServeOperations(const ServeOperations &) = delete;
    ServeOperations &operator=(const ServeOperations &) = delete;

    // A line's series and progress, before its ColdStart: the line and its
    // queue report to them from now on. Its index.
    std::size_t AddLine(const std::string &name, const std::string &port, gateway::Line &line,
                        gateway::Queue &queue);
    // A line's scan classes' series; the scanner reports to them from now on.
    void AddScan(const std::string &name, const std::string &port, gateway::Scanner &scanner);
    // Once the line's ColdStart returned: the longest a call of it may take.
    void Started(std::size_t line, std::chrono::milliseconds worstCall);
    void WatchServer(gateway::modbus::Server &server) { server.Watch(modbus_); }
    // The edge node's series, from what `sample` finds at each scrape.
    void WatchNode(std::span<const std::string_view> links,
                   std::function<operations::NodeSample()> sample);
    // Before the node goes: its series stay as last sampled.
    void ForgetNode();
    // --metrics's listener; false with the reason.
    bool Listen(const MetricsListen &where, std::string &error);
    // Every listener accepts and every line's ColdStart returned: READY=1,
    // and from now on the watchdog is fed while every line shows progress.
    void Ready();
    // STOPPING=1; the watchdog goes on while the lines finish.
    void Stopping();

private:
    std::string Status(const std::vector<std::string> &stuck) const;
    void Watch();  // the watchdog's thread
    void SayStuck(const std::vector<std::string> &now, const std::vector<std::string> &before);
    void Tell(const std::vector<std::string> &stuck, std::string &said);

    gateway::Line::Say say_;
    operations::Registry registry_;
    operations::Progress progress_;
    operations::ModbusMetrics modbus_{registry_};
    std::deque<operations::LineMetrics> lines_;
    std::deque<operations::ScanMetrics> scans_;
    std::optional<operations::MqttMetrics> mqtt_;
    std::function<operations::NodeSample()> node_;
    // Held to add series and while a scrape reads them: a scrape may come
    // while the lines are still being added.
    mutable std::mutex seriesMutex_;
    std::deque<gateway::Queue *> queues_;
    std::deque<std::chrono::milliseconds> worstCalls_;
    operations::StatusServer status_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ready_ = false;
    bool stopping_ = false;
    std::thread watchdog_;  // last: it starts once the rest is made
};

}  // namespace vidid::cli
