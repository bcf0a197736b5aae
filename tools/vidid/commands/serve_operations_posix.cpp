// SPDX-License-Identifier: MIT
#include "commands/serve_operations.h"

#include <algorithm>

#include "commands/serve_options.h"
#include "gateway/modbus/map.h"
#include "os/service_notify.h"

namespace vidid::cli {
namespace {

using std::chrono::milliseconds;
using gateway::Clock;

// How often the watchdog's thread looks: the status line follows within it.
constexpr milliseconds kLook{1000};

std::string SecondsText(milliseconds time) {
    return std::to_string((time.count() + 999) / 1000) + " s";
}

}  // namespace

std::optional<MetricsListen> MetricsListenFrom(const Arguments &arguments) {
    const std::optional<std::string> text = arguments.Value("--metrics");
    if (!text) return std::nullopt;
    MetricsListen where;
    std::string error;
    if (!ParseMetricsListen(*text, where.host, where.port, error)) {
        UsageError(*arguments.command, "--metrics: " + error);
    }
    return where;
}

milliseconds WorstCall(const ChannelSettings &settings, const Host &host) {
    const std::uint32_t gap = InterFrameGapOf(host.MessageTexts()).value_or(0);
    return operations::WorstCaseOperation(settings, gap, gateway::modbus::kMaxReadRegisters);
}

// The watchdog's thread is made now, before the lines start: nothing the
// gateway starts once it serves needs more of the process's limits.
ServeOperations::ServeOperations(gateway::Line::Say say)
    : say_(std::move(say)), watchdog_([this] { Watch(); }) {}

ServeOperations::~ServeOperations() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    status_.Stop();
}

std::size_t ServeOperations::AddLine(const std::string &name, const std::string &port,
                                     gateway::Line &line, gateway::Queue &queue) {
    // Until its ColdStart tells the gap, the line may take as long as with none.
    const std::lock_guard<std::mutex> lock(seriesMutex_);
    const std::size_t index = progress_.AddLine(name, milliseconds(0), Clock::now());
    lines_.emplace_back(registry_, name, port, progress_, index, Clock::now);
    queues_.push_back(&queue);
    worstCalls_.push_back(milliseconds(0));
    line.Watch(lines_.back(), Clock::now);
    return index;
}

void ServeOperations::AddScan(const std::string &name, const std::string &port,
                              gateway::Scanner &scanner) {
    const std::lock_guard<std::mutex> lock(seriesMutex_);
    operations::ScanMetrics &metrics = scans_.emplace_back(registry_, name, port, scanner.ClassNames());
    scanner.OnClassCycle([&metrics](const std::string &scanClass, Clock::duration took,
                                    bool overran) { metrics.Cycled(scanClass, took, overran); });
}

void ServeOperations::WatchNode(std::span<const std::string_view> links,
                                std::function<operations::NodeSample()> sample) {
    const std::lock_guard<std::mutex> lock(seriesMutex_);
    mqtt_.emplace(registry_, links);
    node_ = std::move(sample);
}

void ServeOperations::ForgetNode() {
    const std::lock_guard<std::mutex> lock(seriesMutex_);
    node_ = nullptr;
}

void ServeOperations::Started(std::size_t line, milliseconds worstCall) {
    progress_.SetWorstCall(line, worstCall);
    worstCalls_[line] = worstCall;
    progress_.Mark(line, Clock::now());
}

bool ServeOperations::Listen(const MetricsListen &where, std::string &error) {
    // Both answer from what the line threads recorded; the queues' locks are
    // held only to count, never while a line is in a call.
    const auto metrics = [this] {
        const std::lock_guard<std::mutex> lock(seriesMutex_);
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const std::optional<Clock::time_point> oldest = queues_[i]->OldestWaiting();
            lines_[i].Sample(queues_[i]->Length(),
                             oldest ? std::optional<Clock::duration>(now - *oldest) : std::nullopt);
        }
        if (mqtt_ && node_) mqtt_->Sample(node_());
        return registry_.Render();
    };
    const auto health = [this] {
        const std::lock_guard<std::mutex> lock(seriesMutex_);
        std::vector<operations::LineHealth> lines;
        for (const operations::LineMetrics &line : lines_) lines.push_back(line.Health());
        return lines;
    };
    if (!status_.Start(where.host, where.port, metrics, health, error)) return false;
    const std::string shown = where.host.find(':') != std::string::npos ? "[" + where.host + "]"
                                                                          : where.host;
    say_("metrics on http://" + shown + ":" + std::to_string(status_.Port()) +
         "/metrics, health on /health");
    return true;
}

std::string ServeOperations::Status(const std::vector<std::string> &stuck) const {
    std::size_t counts[3] = {0, 0, 0};
    for (const operations::LineMetrics &line : lines_) ++counts[static_cast<int>(line.State())];
    std::string text = std::to_string(lines_.size()) + (lines_.size() == 1 ? " line: " : " lines: ") +
                       std::to_string(counts[0]) + " up, " + std::to_string(counts[1]) + " lost, " +
                       std::to_string(counts[2]) + " on trial; " +
                       std::to_string(static_cast<long>(modbus_.Open())) + " clients";
    if (!stuck.empty()) {
        text += "; no progress on";
        for (const std::string &name : stuck) text += " " + name;
    }
    return text;
}

void ServeOperations::Ready() {
    NotifyServiceManager("READY=1\nSTATUS=" + Status({}));
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ready_ = true;
    }
    wake_.notify_all();
}

void ServeOperations::Stopping() { NotifyServiceManager("STOPPING=1\nSTATUS=stopping"); }

// Feeds the watchdog at half its interval while no line is stuck, and keeps
// the status line current.
void ServeOperations::Watch() {
    const auto interval = std::chrono::duration_cast<milliseconds>(WatchdogInterval());
    const milliseconds look = interval.count() > 0 ? std::min(kLook, interval / 2) : kLook;
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return ready_ || stopping_; });
    std::string said = Status({});
    std::vector<std::string> stuck;
    while (!stopping_) {
        lock.unlock();
        const std::vector<std::string> now = progress_.Stuck(Clock::now());
        if (now != stuck) {
            SayStuck(now, stuck);
            stuck = now;
        }
        Tell(stuck, said);
        if (stuck.empty() && interval.count() > 0) NotifyServiceManager("WATCHDOG=1");
        lock.lock();
        wake_.wait_for(lock, look, [this] { return stopping_; });
    }
}

void ServeOperations::SayStuck(const std::vector<std::string> &now,
                               const std::vector<std::string> &before) {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string name = lines_[i].Health().name;
        const auto in = [&name](const std::vector<std::string> &names) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        if (!in(now) || in(before)) continue;
        say_("line " + name + " has shown no progress for longer than its longest operation (" +
             SecondsText(worstCalls_[i]) + ") and a second: a call of the driver does not " +
             "return; the watchdog is no longer fed");
    }
    if (now.empty()) say_("every line shows progress again; the watchdog is fed");
}

void ServeOperations::Tell(const std::vector<std::string> &stuck, std::string &said) {
    const std::string status = Status(stuck);
    if (status == said) return;
    said = status;
    NotifyServiceManager("STATUS=" + status);
}

}  // namespace vidid::cli
