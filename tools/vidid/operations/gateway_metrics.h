// SPDX-License-Identifier: MIT
// The gateway's series: what each line and the Modbus server show their
// observers, turned into counters, gauges and histograms of the registry
// (docs/gateway.md lists them), and each line's progress for the watchdog.
// Every series a line has is made when the line is added, so that a scrape
// shows zeros rather than nothing before the first failure.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/modbus/observer.h"
#include "gateway/observer.h"
#include "operations/metrics.h"
#include "operations/status_server.h"
#include "operations/watchdog.h"

namespace vidid::cli::operations {

// The label value of a cause: "no_answer", "port_closed", ...
std::string_view CauseLabel(Cause cause);

class LineMetrics final : public gateway::LineObserver {
public:
    // The line's series, labelled with its name and port; its progress goes
    // to line `progressLine` of `progress`, on `clock` (the line's).
    LineMetrics(Registry &registry, const std::string &line, const std::string &port,
                Progress &progress, std::size_t progressLine,
                std::function<Clock::time_point()> clock);

    void Called(const gateway::DriverCall &call) override;
    void StateChanged(gateway::LineState state) override;
    void JobBegan(Clock::duration waited) override;
    void JobEnded(Clock::duration took) override;
    void Idle() override;

    // What the queue holds at a scrape: its length, and since when its
    // oldest job waits.
    void Sample(std::size_t queued, std::optional<Clock::duration> oldestWait);
    LineHealth Health() const;
    gateway::LineState State() const { return state_.load(std::memory_order_relaxed); }

private:
    void Mark();

    std::string name_;
    Progress &progress_;
    std::size_t progressLine_;
    std::function<Clock::time_point()> clock_;
    std::atomic<gateway::LineState> state_{gateway::LineState::kUp};

    // Index: read then write; then done, refused, failed.
    std::array<std::array<Counter *, 3>, 2> operations_{};
    std::array<Histogram *, 2> operationSeconds_{};
    std::array<Counter *, 10> failures_{};  // by cause
    std::array<std::array<Counter *, 2>, 3> portCalls_{};  // open, reopen, close; done, failed
    Counter *readAttempts_;
    Counter *lineErrors_;
    Gauge *lastGoodRead_;
    std::array<Gauge *, 3> states_{};  // up, lost, trial
    SecondsCounter *busy_;
    Histogram *queueWait_;
    Gauge *queueLength_;
    Gauge *oldestWait_;
};

// A line's scan classes: cycles, those that overran the class's period, and
// the time a cycle took, labelled with the line, its port and the class.
class ScanMetrics {
public:
    ScanMetrics(Registry &registry, const std::string &line, const std::string &port,
                const std::vector<std::string> &classes);
    // On the line thread, as a cycle of the class ends.
    void Cycled(const std::string &scanClass, Clock::duration took, bool overran);

private:
    struct Series {
        std::string name;
        Counter *cycles;
        Counter *overruns;
        Histogram *seconds;
    };
    std::vector<Series> classes_;
};

// The MQTT edge node as a scrape finds it.
struct NodeSample {
    std::string_view link;  // one of the node's links
    std::uint64_t written = 0;  // messages written to the broker, ever
    std::uint64_t buffered = 0;
    std::uint64_t bufferLimit = 0;  // 0: no buffer
    std::uint64_t dropped = 0;      // changes the buffer dropped for room, ever
};
class MqttMetrics {
public:
    // `links`: the states of the node's link to the broker, as it names them.
    MqttMetrics(Registry &registry, std::span<const std::string_view> links);
    // At a scrape, before the text is made.
    void Sample(const NodeSample &sample);

private:
    std::vector<std::pair<std::string_view, Gauge *>> links_;
    Counter *written_;
    Counter *dropped_;
    Gauge *buffered_;
    Gauge *bufferLimit_;
    std::uint64_t lastWritten_ = 0;
    std::uint64_t lastDropped_ = 0;
    bool sampled_ = false;
};

class ModbusMetrics final : public gateway::modbus::ServerObserver {
public:
    explicit ModbusMetrics(Registry &registry);
    void Answered(std::uint8_t function, gateway::modbus::Exception exception) override;
    void Connection(gateway::modbus::ConnectionEvent event) override;
    double Open() const { return open_->Value(); }

private:
    Registry &registry_;
    Gauge *open_;
    Counter *refused_;
    Counter *displaced_;
    Counter *accepted_;
};

}  // namespace vidid::cli::operations
