// SPDX-License-Identifier: MIT
#include "operations/gateway_metrics.h"

#include <algorithm>
#include <cstdio>

#include "vidid/nuv.h"

namespace vidid::cli::operations {
namespace {

using gateway::DriverCall;
using gateway::LineState;

constexpr const char *kKinds[] = {"read", "write"};
constexpr const char *kResults[] = {"done", "refused", "failed"};
constexpr const char *kPortCalls[] = {"open", "reopen", "close"};
constexpr LineState kStates[] = {LineState::kUp, LineState::kLost, LineState::kTrial};

Labels With(Labels labels, const char *key, std::string value) {
    labels.emplace_back(key, std::move(value));
    return labels;
}

std::size_t ResultIndex(std::int32_t result) {
    return result == NUV_DONE ? 0 : result == NUV_REFUSED ? 1 : 2;
}

double Seconds(Clock::duration time) { return std::chrono::duration<double>(time).count(); }

double UnixSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string_view CauseLabel(Cause cause) {
    switch (cause) {
    case Cause::kDone: return "done";
    case Cause::kNoAnswer: return "no_answer";
    case Cause::kPartReply: return "part_reply";
    case Cause::kWrongReply: return "wrong_reply";
    case Cause::kLineError: return "line_error";
    case Cause::kNoSuchDb: return "no_such_db";
    case Cause::kAddressRefused: return "address_refused";
    case Cause::kPortFailed: return "port_failed";
    case Cause::kPortClosed: return "port_closed";
    case Cause::kUnknown: return "unknown";
    }
    return "unknown";
}

// Every series of the line, made here once; the line thread then only adds
// to them, without a lock of the registry. Made in one place, so the table
// reads as the list in docs/gateway.md does.
LineMetrics::LineMetrics(Registry &registry, const std::string &line, const std::string &port,
                         Progress &progress, std::size_t progressLine,
                         std::function<Clock::time_point()> clock)
    : name_(line), progress_(progress), progressLine_(progressLine), clock_(std::move(clock)) {
    const Labels labels = {{"line", line}, {"port", port}};
    for (std::size_t kind = 0; kind < 2; ++kind) {
        const Labels ofKind = With(labels, "kind", kKinds[kind]);
        for (std::size_t result = 0; result < 3; ++result) {
            operations_[kind][result] = &registry.CounterOf(
                "vidid_line_operations_total",
                "Reads (BlockRead) and writes (SingleWrite) on the line, by their result.",
                With(ofKind, "result", kResults[result]));
        }
        operationSeconds_[kind] = &registry.HistogramOf(
            "vidid_line_operation_seconds", "Time of one read or write on the line.", ofKind,
            LineSecondsBuckets());
    }
    for (std::size_t cause = 1; cause < failures_.size(); ++cause) {
        failures_[cause] = &registry.CounterOf(
            "vidid_line_failures_total", "Reads and writes that failed, by the cause of the failure.",
            With(labels, "cause", std::string(CauseLabel(static_cast<Cause>(cause)))));
    }
    for (std::size_t call = 0; call < 3; ++call) {
        for (std::size_t result = 0; result < 2; ++result) {
            portCalls_[call][result] = &registry.CounterOf(
                "vidid_line_port_calls_total",
                "Opens (ColdStart), reopens (ReOpenCom) and closes (CloseCom) of the port.",
                With(With(labels, "call", kPortCalls[call]), "result", result == 0 ? "done" : "failed"));
        }
    }
    readAttempts_ = &registry.CounterOf(
        "vidid_line_read_attempts_total",
        "Attempts the reads took, first ones and retries, as the driver tells them.", labels);
    lineErrors_ = &registry.CounterOf(
        "vidid_line_errors_total",
        "Receives in which the port reported damaged bytes (parity, framing, overrun).", labels);
    lastGoodRead_ = &registry.GaugeOf(
        "vidid_line_last_good_read_timestamp_seconds",
        "When a read last succeeded, in seconds since 1970; 0 before the first.", labels);
    for (const LineState state : kStates) {
        states_[static_cast<std::size_t>(state)] = &registry.GaugeOf(
            "vidid_line_state", "1 for the state the line is in (up, lost, trial), 0 for the others.",
            With(labels, "state", std::string(gateway::LineStateName(state))));
    }
    states_[0]->Set(1);
    busy_ = &registry.SecondsCounterOf(
        "vidid_line_busy_seconds_total",
        "Time the line was busy with requests; its rate is the share of time it was busy.", labels);
    queueWait_ = &registry.HistogramOf("vidid_line_queue_wait_seconds",
                                       "Time a request waited in the queue for the line.", labels,
                                       LineSecondsBuckets());
    queueLength_ = &registry.GaugeOf("vidid_line_queue_length",
                                     "Requests waiting in the queue for the line.", labels);
    oldestWait_ = &registry.GaugeOf("vidid_line_queue_oldest_wait_seconds",
                                    "How long the oldest request in the queue has waited so far.",
                                    labels);
}

void LineMetrics::Mark() { progress_.Mark(progressLine_, clock_()); }

void LineMetrics::Called(const DriverCall &call) {
    Mark();
    if (call.kind == DriverCall::Kind::kOpen || call.kind == DriverCall::Kind::kReopen ||
        call.kind == DriverCall::Kind::kClose) {
        portCalls_[static_cast<std::size_t>(call.kind)][call.result == NUV_DONE ? 0 : 1]->Add();
        return;
    }
    const bool read = call.kind == DriverCall::Kind::kRead;
    const std::size_t kind = read ? 0 : 1;
    operations_[kind][ResultIndex(call.result)]->Add();
    operationSeconds_[kind]->Observe(Seconds(call.took));
    if (call.result != NUV_DONE) {
        // A failure no message explains is still one.
        const Cause cause = call.cause == Cause::kDone ? Cause::kUnknown : call.cause;
        failures_[static_cast<std::size_t>(cause)]->Add();
    }
    if (read) readAttempts_->Add(1U + call.retries);
    lineErrors_->Add(call.lineErrors);
    if (read && call.result == NUV_DONE) lastGoodRead_->Set(UnixSeconds());
}

void LineMetrics::StateChanged(LineState state) {
    state_.store(state, std::memory_order_relaxed);
    for (const LineState each : kStates) {
        states_[static_cast<std::size_t>(each)]->Set(each == state ? 1 : 0);
    }
}

void LineMetrics::JobBegan(Clock::duration waited) { queueWait_->Observe(Seconds(waited)); }

void LineMetrics::JobEnded(Clock::duration took) { busy_->Add(Seconds(took)); }

void LineMetrics::Idle() { Mark(); }

void LineMetrics::Sample(std::size_t queued, std::optional<Clock::duration> oldestWait) {
    queueLength_->Set(static_cast<double>(queued));
    oldestWait_->Set(oldestWait ? Seconds(*oldestWait) : 0.0);
}

LineHealth LineMetrics::Health() const {
    return {name_, std::string(gateway::LineStateName(State()))};
}

ScanMetrics::ScanMetrics(Registry &registry, const std::string &line, const std::string &port,
                         const std::vector<std::string> &classes) {
    for (const std::string &name : classes) {
        const Labels labels = {{"line", line}, {"port", port}, {"class", name}};
        classes_.push_back(
            {name,
             &registry.CounterOf("vidid_scan_cycles_total", "Cycles of the scan class that ended.",
                                 labels),
             &registry.CounterOf("vidid_scan_overruns_total",
                                 "Cycles of the scan class that ended past its next due time: "
                                 "the class did not keep its period.",
                                 labels),
             &registry.HistogramOf("vidid_scan_cycle_seconds",
                                   "Time from a cycle's start to its last read's end.", labels,
                                   LineSecondsBuckets())});
    }
}

void ScanMetrics::Cycled(const std::string &scanClass, Clock::duration took, bool overran) {
    for (Series &series : classes_) {
        if (series.name != scanClass) continue;
        series.cycles->Add();
        if (overran) series.overruns->Add();
        series.seconds->Observe(std::chrono::duration<double>(took).count());
        return;
    }
}

MqttMetrics::MqttMetrics(Registry &registry, std::span<const std::string_view> links) {
    for (const std::string_view link : links) {
        links_.emplace_back(link, &registry.GaugeOf(
                                      "vidid_mqtt_link",
                                      "1 for the state of the edge node's link to the broker, 0 "
                                      "for the others; live: births sent, data flowing.",
                                      {{"state", std::string(link)}}));
    }
    if (!links_.empty()) links_.front().second->Set(1);
    written_ = &registry.CounterOf("vidid_mqtt_messages_total",
                                   "Messages the edge node wrote to the broker.", {});
    dropped_ = &registry.CounterOf(
        "vidid_mqtt_buffer_dropped_total",
        "Changes the store-and-forward buffer dropped, the oldest first, to make room.", {});
    buffered_ = &registry.GaugeOf("vidid_mqtt_buffer_changes",
                                  "Changes in the store-and-forward buffer, waiting for a host.", {});
    bufferLimit_ = &registry.GaugeOf("vidid_mqtt_buffer_limit_changes",
                                     "The most changes the buffer keeps; 0 without a buffer.", {});
}

void MqttMetrics::Sample(const NodeSample &sample) {
    for (const auto &[link, gauge] : links_) gauge->Set(sample.link == link ? 1 : 0);
    // The buffer's count of drops comes from its file and may start above 0.
    if (!sampled_) lastDropped_ = sample.dropped;
    sampled_ = true;
    if (sample.written > lastWritten_) written_->Add(sample.written - lastWritten_);
    if (sample.dropped > lastDropped_) dropped_->Add(sample.dropped - lastDropped_);
    lastWritten_ = std::max(lastWritten_, sample.written);
    lastDropped_ = std::max(lastDropped_, sample.dropped);
    buffered_->Set(static_cast<double>(sample.buffered));
    bufferLimit_->Set(static_cast<double>(sample.bufferLimit));
}

ModbusMetrics::ModbusMetrics(Registry &registry)
    : registry_(registry),
      open_(&registry.GaugeOf("vidid_modbus_connections", "Modbus TCP connections open.", {})),
      refused_(&registry.CounterOf(
          "vidid_modbus_connections_refused_total",
          "Connections closed at once: every slot was taken, each with a request under way.", {})),
      displaced_(&registry.CounterOf(
          "vidid_modbus_connections_displaced_total",
          "Connections closed to make room for a new one, the one idle the longest.", {})),
      accepted_(&registry.CounterOf("vidid_modbus_connections_accepted_total",
                                    "Modbus TCP connections taken and served.", {})) {}

void ModbusMetrics::Answered(std::uint8_t function, gateway::modbus::Exception exception) {
    char code[4] = "";
    if (exception != gateway::modbus::kNoException) {
        std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(exception));
    }
    // Made on first use: there are as many as the functions clients send.
    registry_
        .CounterOf("vidid_modbus_requests_total",
                   "Modbus requests answered, by function code and exception (none: a normal "
                   "answer).",
                   {{"function", std::to_string(function)},
                    {"exception", exception == gateway::modbus::kNoException ? "none" : code}})
        .Add();
}

void ModbusMetrics::Connection(gateway::modbus::ConnectionEvent event) {
    using gateway::modbus::ConnectionEvent;
    switch (event) {
    case ConnectionEvent::kOpened:
        accepted_->Add();
        open_->Add(1);
        break;
    case ConnectionEvent::kClosed: open_->Add(-1); break;
    case ConnectionEvent::kRefused: refused_->Add(); break;
    case ConnectionEvent::kDisplaced: displaced_->Add(); break;
    }
}

}  // namespace vidid::cli::operations
