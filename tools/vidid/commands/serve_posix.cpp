// SPDX-License-Identifier: MIT
// vidid serve on Linux: the options, the operations log, and the gateway's
// threads started and stopped: the line thread, a thread per connection, and
// this one, which accepts connections and waits for a stop.
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app/options.h"
#include "app/session.h"
#include "app/tags.h"
#include "commands/commands.h"
#include "commands/serve_operations.h"
#include "commands/serve_options.h"
#include "gateway/line.h"
#include "gateway/modbus/server.h"
#include "gateway/modbus/typed.h"
#include "gateway/mqtt/edge_node.h"
#include "gateway/mqtt/plant_feed.h"
#include "gateway/load.h"
#include "gateway/queue.h"
#include "gateway/scan.h"
#include "plant/config.h"
#include "os/descriptors.h"
#include "os/stop_signal.h"

namespace vidid::cli {
namespace {

using namespace gateway;
using namespace gateway::modbus;
namespace mqtt = gateway::mqtt;

constexpr std::uint32_t kDefaultMaxClients = 32;
constexpr std::uint32_t kMostClients = 256;
constexpr std::uint32_t kDefaultSummarySeconds = 60;

constexpr std::uint32_t kMaxDurationMs = 3600U * 1000U;
constexpr std::uint32_t kDefaultIdleMs = 60U * 1000U;
constexpr std::uint32_t kMaxIdleMs = 24U * 3600U * 1000U;

std::mutex sayMutex;
std::uint64_t linesLost = 0;  // guarded by sayMutex
int lostBecause = 0;

bool Written(const std::string &text) {
    const bool written =
        std::fprintf(stderr, "vidid serve: %s\n", text.c_str()) >= 0 && std::fflush(stderr) == 0;
    if (!written) {
        lostBecause = errno;
        std::clearerr(stderr);
    }
    return written;
}

// The operations log: one line on stderr per change of state. A line that
// cannot be written (its reader gone, a full disk) is lost, not fatal; once
// the log takes lines again, it first says how many it lost.
void Say(const std::string &text) {
    const std::lock_guard<std::mutex> lock(sayMutex);
    if (linesLost > 0) {
        const std::string lost = std::to_string(linesLost) + " line" + (linesLost == 1 ? "" : "s") +
                                 " of this log could not be written (" +
                                 std::strerror(lostBecause) + ")";
        if (!Written(lost)) {
            ++linesLost;
            return;
        }
        linesLost = 0;
    }
    if (!Written(text)) ++linesLost;
}

// A write to a pipe or socket whose reader is gone fails with EPIPE instead
// of ending the process.
void IgnoreBrokenPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

struct Options {
    NetworkOptions network;
    std::uint32_t summarySeconds = kDefaultSummarySeconds;
    // The one line of the command line's options, when there is no plant file.
    Policy policy;
    std::optional<std::uint8_t> unit;
};

// A plant file names each line's port and settings and what clients may do
// there; the command line's options of one line do the same.
constexpr std::string_view kLineOnly[] = {
    "--port",     "--timeout", "--baud",      "--data-bits", "--parity",   "--stop-bits",
    "--channel",  "--unit",    "--max-age",   "--read-only", "--write-db"};

Options OptionsFrom(const Arguments &arguments) {
    const Command &command = *arguments.command;
    NoPositional(arguments);
    if (arguments.Has("--config")) RefuseWithConfig(arguments, kLineOnly);
    Options options;
    std::string error;
    if (const std::optional<std::string> listen = arguments.Value("--listen")) {
        if (!ParseListen(*listen, options.network.host, options.network.port, error)) {
            UsageError(command, "--listen: " + error);
        }
    }
    if (arguments.Has("--unit")) {
        options.unit = static_cast<std::uint8_t>(Unsigned(arguments, "--unit", 0, 255, 0));
    }
    options.network.maxClients =
        Unsigned(arguments, "--max-clients", 1, kMostClients, kDefaultMaxClients);
    options.network.idleTimeout = Milliseconds(
        Duration(arguments, "--idle-timeout", 1000, 0, kMaxIdleMs, kDefaultIdleMs));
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

std::string Percent(double share) {
    return std::to_string(static_cast<int>(share * 100.0 + 0.5)) + " %";
}

std::string LoadText(const Load::Period &load) {
    const auto wait = std::chrono::duration_cast<Milliseconds>(load.longestWait).count();
    return "busy " + Percent(load.BusyShare()) + " of the time, and the longest wait in the queue " +
           MillisecondsText(static_cast<std::uint64_t>(wait));
}

// The counts since the start, then the line's load since the last summary.
std::string Summary(const Counts &counts, std::size_t clients) {
    return "summary: " + std::to_string(counts.requests.load()) + " requests, " +
           std::to_string(counts.lineOperations.load()) + " line operations (" +
           std::to_string(counts.failedOperations.load()) + " failed), " +
           std::to_string(counts.cacheHits.load()) + " answered from the copy, " +
           std::to_string(counts.failedRequests.load()) + " exceptions, " + std::to_string(clients) +
           " clients";
}

std::string PolicyText(const plant::Line &line, bool alone) {
    std::string text = "unit " + (line.unitId ? std::to_string(*line.unitId) : "any") + ", writes: ";
    if (line.policy.readOnly) {
        text += alone ? "none (--read-only)" : "none (read_only)";
    } else if (line.policy.writeDbs) {
        text += alone ? "DBs of --write-db only" : "DBs of write_db only";
    } else {
        text += "every DB";
    }
    const auto age = line.policy.maxAge.count();
    return text + ", copy: " + (age > 0 ? "max age " + std::to_string(age) + " ms" : "off");
}

std::string Describe(const Options &options, const plant::Plant &plant) {
    const NetworkOptions &network = options.network;
    const auto idle = network.idleTimeout.count();
    const std::string clients =
        "at most " + std::to_string(network.maxClients) + " clients, idle ones " +
        (idle > 0 ? "closed after " + MillisecondsText(static_cast<std::uint64_t>(idle))
                  : std::string("kept"));
    if (plant.file.empty()) {
        const plant::Line &line = plant.lines.front();
        std::string policy = PolicyText(line, true);
        const std::size_t writes = policy.find(", writes");
        return policy.substr(0, writes) + ", " + clients + policy.substr(writes);
    }
    return std::to_string(plant.lines.size()) + (plant.lines.size() == 1 ? " line" : " lines") +
           " of " + plant.file + ", " + clients;
}

// The gateway's identification (function 43/14): the driver's short name
// without the blanks that pad it, and vidid's version.
Identity IdentityOf(const DriverInfo &info) {
    std::string product = info.shortName != nullptr ? info.shortName : "";
    product.erase(product.find_last_not_of(' ') + 1);
    return {"VIDID", product, VIDID_VERSION};
}

// Blocks the stop signals in this thread and every thread it starts, so
// that they reach the main thread only, in its wait; restores the mask.
class StopSignalsBlocked {
public:
    StopSignalsBlocked() {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int stop : kStops) sigaddset(&stops, stop);
        ::pthread_sigmask(SIG_BLOCK, &stops, &previous_);
        waiting_ = previous_;
        for (const int stop : kStops) sigdelset(&waiting_, stop);
    }
    ~StopSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked &) = delete;
    StopSignalsBlocked &operator=(const StopSignalsBlocked &) = delete;
    const sigset_t &Waiting() const { return waiting_; }

private:
    static constexpr int kStops[] = {SIGINT, SIGTERM, SIGHUP};
    sigset_t previous_{};
    sigset_t waiting_{};
};

// A line of the gateway: its host of the driver, the line with its copy and
// state, the queue of its requests, the load on it and the thread that runs
// them. A line that is silent or gone holds up its own thread only.
struct ServedLine {
    const plant::Line &plan;
    std::string label;  // "press1: " before what it says, where there are several
    std::unique_ptr<Host> host;
    std::unique_ptr<Line> line;
    Queue queue;
    std::unique_ptr<Load> load;
    std::thread thread;
    TypedMap typed;  // the input registers its tags give
    std::unique_ptr<Scanner> scanner;  // where the line has tags
};
using ServedLines = std::deque<ServedLine>;

// The gateway's counts and the load on each line, summed up.
struct Monitor {
    const Counts &counts;
    ServedLines &lines;

    std::vector<std::string> Summary(std::size_t clients) const {
        const Clock::time_point now = Clock::now();
        std::string total = vidid::cli::Summary(counts, clients);
        if (lines.size() == 1) {
            ServedLine &line = lines.front();
            return {total + "; since the last summary the line was " +
                    LoadText(line.load->Take(now, line.queue.OldestWaiting()))};
        }
        std::vector<std::string> texts = {total};
        for (ServedLine &line : lines) {
            texts.push_back(line.label + "since the last summary the line was " +
                            LoadText(line.load->Take(now, line.queue.OldestWaiting())));
        }
        return texts;
    }
    void Say(std::size_t clients) const {
        for (const std::string &text : Summary(clients)) vidid::cli::Say(text);
    }
};

// While accept fails for want of descriptors or memory, the listening socket
// stays ready: it is left alone for a while, instead of asked again at once.
constexpr Milliseconds kAcceptPause{1000};

std::string AcceptFailure(int error) {
    std::string text = std::string("cannot take new connections: ") + std::strerror(error);
    if (error == EMFILE) {
        text += " (this process may have " + std::to_string(CountDescriptors().limit) +
                "; ulimit -n, or LimitNOFILE= in a systemd unit)";
    }
    return text + "; trying again every " + MillisecondsText(kAcceptPause.count()) +
           ", connections wait meanwhile";
}

timespec Until(Clock::time_point at) {
    const auto left = std::max(std::chrono::nanoseconds(0), at - Clock::now());
    return {static_cast<time_t>(left.count() / 1000000000),
            static_cast<long>(left.count() % 1000000000)};
}

// Accepts connections and gives the periodic summary until a stop is asked for.
void ServeUntilStopped(const Options &options, Listener &listener, Server &server,
                       const Monitor &monitor, const StopSignal &stop,
                       const StopSignalsBlocked &blocked) {
    const auto period = std::chrono::seconds(options.summarySeconds);
    Clock::time_point summaryAt = Clock::now() + period;
    std::optional<Clock::time_point> acceptAgainAt;  // while accept fails
    while (!stop.Requested()) {
        std::optional<Clock::time_point> wake;
        if (options.summarySeconds > 0) wake = summaryAt;
        if (acceptAgainAt && (!wake || *acceptAgainAt < *wake)) wake = acceptAgainAt;
        const bool listening = !acceptAgainAt || Clock::now() >= *acceptAgainAt;
        pollfd ready{listening ? listener.Fd() : -1, POLLIN, 0};
        const timespec wait = wake ? Until(*wake) : timespec{};
        const int events = ::ppoll(&ready, 1, wake ? &wait : nullptr, &blocked.Waiting());
        if (events > 0 && (ready.revents & POLLIN) != 0) {
            const Accepted accepted = server.Accept(listener.Fd());
            if (accepted.error != 0) {
                if (!acceptAgainAt) Say(AcceptFailure(accepted.error));
                acceptAgainAt = Clock::now() + kAcceptPause;
            } else if (accepted.connection && acceptAgainAt) {
                Say("taking new connections again");
                acceptAgainAt.reset();
            }
        }
        if (options.summarySeconds > 0 && Clock::now() >= summaryAt) {
            monitor.Say(server.Clients());
            summaryAt += period;
        }
    }
}

// Every connection holds a descriptor, and so do the serial ports and a
// connection on its way in or out: a --max-clients that the limit cannot
// hold would fail later, one connection at a time.
constexpr std::uint64_t kSpareDescriptors = 3;

std::optional<std::string> DescriptorShortfall(std::uint32_t maxClients, std::size_t ports) {
    const Descriptors descriptors = CountDescriptors();
    const std::uint64_t spare = kSpareDescriptors + ports;
    const std::uint64_t needed = descriptors.open + maxClients + spare;
    if (needed <= descriptors.limit) return std::nullopt;
    return "--max-clients " + std::to_string(maxClients) + " needs " + std::to_string(needed) +
           " file descriptors (" + std::to_string(descriptors.open) + " open now, one for each " +
           "client, " + std::to_string(spare) + " for the port" + (ports == 1 ? "" : "s") +
           " and connections coming and going), but this process may have " +
           std::to_string(descriptors.limit) +
           ": raise the limit (ulimit -n, or LimitNOFILE= in a systemd unit) or lower --max-clients";
}

// The plant the gateway serves: the plant file's lines, or the one line of
// the command line's options. A gateway of several lines reaches each by its
// unit id, so each must have one.
std::optional<plant::Plant> PlantOf(const Arguments &arguments, const Options &options,
                                    const Host &first) {
    if (!arguments.Has("--config")) {
        return plant::OneLinePlant(LineSettingsFrom(arguments, first.Info()), options.policy,
                                   options.unit);
    }
    std::optional<plant::Plant> plant = LoadPlantFile(arguments, first.Info());
    if (!plant) return plant;
    std::vector<plant::ConfigError> missing;
    for (const plant::Line &line : plant->lines) {
        if (line.unitId || plant->lines.size() < 2) continue;
        missing.push_back({line.place, "line " + line.name + " has no unit_id: with several lines " +
                                           "each is reached by its own, so give it one of 1 to "
                                           "254, as unit_id = 1"});
    }
    if (missing.empty()) return plant;
    RefusePlant(arguments, plant->file, missing);
    return std::nullopt;
}

// A host of the driver for each line, its messages and trace labelled with
// the line's name where there are several.
std::optional<int> StartHosts(const Arguments &arguments, const plant::Plant &plant,
                              std::unique_ptr<Host> first, ServedLines &lines) {
    for (const plant::Line &plan : plant.lines) {
        ServedLine &served = lines.emplace_back(plan);
        served.typed = TypedMap::Of(plant, lines.size() - 1);
        if (const std::optional<int> failed =
                StartLineHost(arguments, plan.name, plant.lines.size() > 1, first, served.host,
                              served.label)) {
            return failed;
        }
    }
    return std::nullopt;
}

// Each line opened and its thread started; a port that does not open leaves
// its line lost, reopened in its own time.
// The edge node, where the plant has an [mqtt] table: fed by the lines'
// scans, writing hosts' commands through the lines' queues.
struct ServedNode {
    std::unique_ptr<mqtt::EdgeNode> node;
    std::unique_ptr<mqtt::PlantFeed> feed;
};

std::optional<int> StartNode(const Arguments &arguments, const plant::Plant &plant,
                             ServedLines &lines, ServedNode &served) {
    if (!plant.mqtt) return std::nullopt;
    mqtt::NodeOptions options = mqtt::NodeOptionsOf(plant);
    options.commands = [&served](const mqtt::DeviceCommand &command) {
        served.feed->Command(command);
    };
    std::string error;
    served.node = mqtt::EdgeNode::Create(std::move(options),
                                         [](const std::string &text) { Say("mqtt: " + text); }, error);
    if (!served.node) return Fail(arguments, kFailed, "[mqtt] of " + plant.file + ": " + error);
    std::vector<Queue *> queues;
    for (ServedLine &line : lines) queues.push_back(&line.queue);
    served.feed = std::make_unique<mqtt::PlantFeed>(plant, *served.node, std::move(queues), Say);
    served.node->Start();
    return std::nullopt;
}

void StartLines(const plant::Plant &plant, ServedLines &lines, Counts &counts,
                mqtt::PlantFeed *feed, ServeOperations &operations) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ServedLine &served = lines[i];
        const std::string label = served.label;
        const Line::Say say = [label](const std::string &text) { Say(label + text); };
        served.line = std::make_unique<Line>(*served.host, served.plan.policy, counts, say);
        const std::size_t watched = operations.AddLine(served.plan.name, served.plan.channel.port,
                                                       *served.line, served.queue);
        served.line->Start(served.plan.channel, Clock::now());
        operations.Started(watched, WorstCall(served.plan.channel, *served.host));
        served.load = std::make_unique<Load>(Clock::now());
        const bool tags = std::any_of(plant.tags.begin(), plant.tags.end(),
                                      [i](const plant::Tag &tag) { return tag.line == i; });
        if (tags) {
            served.scanner = std::make_unique<Scanner>(
                plant, i,
                Scanner::TimingOf(served.plan.channel,
                                  InterFrameGapOf(served.host->MessageTexts()).value_or(0)),
                say, Clock::now());
            operations.AddScan(served.plan.name, served.plan.channel.port, *served.scanner);
            if (feed != nullptr) {
                Line &line = *served.line;
                served.scanner->OnCycleEnd([feed, i, &line](const std::vector<ScannedTag> &tags) {
                    feed->CycleEnded(i, line.state(), tags);
                });
            }
        }
        served.thread = std::thread([&served] {
            LineLoop(*served.line, served.queue, *served.load, Clock::now, served.scanner.get());
        });
    }
}

// The line's tags and the classes that scan them.
std::string ScanText(const plant::Plant &plant, const plant::Line &line) {
    std::size_t tags = 0;
    std::vector<bool> classes(plant.scans.size(), false);
    for (const plant::Tag &tag : plant.tags) {
        if (&plant.lines[tag.line] != &line) continue;
        ++tags;
        classes[tag.scan] = true;
    }
    if (tags == 0) return "no tags to scan";
    std::string text;
    for (std::size_t i = 0; i < plant.scans.size(); ++i) {
        if (!classes[i]) continue;
        text += (text.empty() ? "" : ", ") + plant.scans[i].name + " every " +
                MillisecondsText(static_cast<std::uint64_t>(plant.scans[i].period.count()));
    }
    return "scanning " + std::to_string(tags) + (tags == 1 ? " tag" : " tags") + " (" + text + ")";
}

std::string PortsText(const ServedLines &lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == lines.size() ? " and " : ", ") + lines[i].plan.channel.port;
    }
    return (lines.size() == 1 ? "port " : "ports ") + text;
}

}  // namespace

int RunServe(const Arguments &arguments) {
    const Options options = OptionsFrom(arguments);
    const std::optional<MetricsListen> metrics = MetricsListenFrom(arguments);
    auto first = std::make_unique<Host>();
    if (const std::optional<int> failed = StartHost(arguments, *first)) return *failed;
    const std::optional<plant::Plant> plant = PlantOf(arguments, options, *first);
    if (!plant) return kUsage;
    ServedLines lines;
    if (const std::optional<int> failed = StartHosts(arguments, *plant, std::move(first), lines)) {
        return *failed;
    }

    // A closed terminal or session stops the gateway as SIGTERM does, and a
    // log reader that went away costs the log, not the gateway.
    StopSignal stop(StopSignal::HangUp::kStops);
    const StopSignalsBlocked blocked;
    IgnoreBrokenPipes();
    Listener listener;
    std::string error;
    if (!listener.Open(options.network, error)) return Fail(arguments, kFailed, error);
    if (const std::optional<std::string> shortfall =
            DescriptorShortfall(options.network.maxClients, lines.size())) {
        return Fail(arguments, kFailed, *shortfall);
    }
    Say("listening on " + LocalEndpoint(listener.Fd()) + " (" + Describe(options, *plant) + ")");
    if (!plant->file.empty()) {
        for (const ServedLine &served : lines) {
            Say(served.label + "port " + served.plan.channel.port + ", " +
                PolicyText(served.plan, false) + ", function 4: " +
                (served.typed.Empty() ? std::string("the raw map, as function 3")
                                      : std::to_string(served.typed.Entries().size()) +
                                            " tags in input registers") +
                ", " + ScanText(*plant, served.plan));
        }
    }
    if (!Loopback(listener.Fd())) {
        Say("warning: listening beyond loopback, and Modbus TCP has no authentication: whoever "
            "reaches this address can read and write (see --read-only and --write-db)");
    }

    // Before the lines, whose queues and lines it watches, go.
    ServeOperations operations(Say);
    if (metrics && !operations.Listen(*metrics, error)) return Fail(arguments, kFailed, error);

    ServedNode node;
    if (const std::optional<int> failed = StartNode(arguments, *plant, lines, node)) return *failed;
    // A scrape may come until the operations side ends, after the node: the
    // node's series stop being sampled before the node goes.
    struct NodeWatch {
        ServeOperations &operations;
        ~NodeWatch() { operations.ForgetNode(); }
    } watch{operations};
    if (node.node) {
        mqtt::EdgeNode &edge = *node.node;
        operations.WatchNode(mqtt::EdgeNode::kLinks, [&edge] {
            const mqtt::EdgeNode::Stats stats = edge.Snapshot();
            return operations::NodeSample{stats.link, stats.written, stats.buffered,
                                          stats.bufferLimit, stats.dropped};
        });
    }
    Counts counts;
    StartLines(*plant, lines, counts, node.feed.get(), operations);
    std::vector<Route> routes;
    for (ServedLine &served : lines) {
        routes.push_back({served.plan.unitId, &served.queue, &served.typed});
    }
    Server server(options.network, IdentityOf(lines.front().host->Info()), std::move(routes),
                  counts, Say);
    operations.WatchServer(server);
    const Monitor monitor{counts, lines};
    operations.Ready();
    ServeUntilStopped(options, listener, server, monitor, stop, blocked);

    // What waits in the queues is answered 0A, the requests on the lines
    // finish and are answered, and then every connection closes.
    Say("stopping");
    operations.Stopping();
    // The node's last word, NDEATH, while the lines still answer its writes.
    if (node.node) {
        node.feed->Stop();
        node.node->Stop();
    }
    for (ServedLine &served : lines) served.queue.Stop();
    server.BeginStop();
    for (ServedLine &served : lines) served.thread.join();
    server.JoinAll();
    std::vector<std::string> unclosed;
    for (ServedLine &served : lines) {
        if (!served.line->Close()) unclosed.push_back(served.plan.channel.port);
    }
    monitor.Say(0);
    for (const std::string &port : unclosed) {
        Fail(arguments, kFailed, "port '" + port + "' could not be closed");
    }
    if (!unclosed.empty()) return kFailed;
    Say("stopped; " + PortsText(lines) + " closed");
    return kDone;
}

}  // namespace vidid::cli
