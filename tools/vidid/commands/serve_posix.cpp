// SPDX-License-Identifier: MIT
// vidid serve on Linux: the options, the operations log, and the gateway's
// threads started and stopped: the line thread, a thread per connection, and
// this one, which accepts connections and waits for a stop.
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/options.h"
#include "app/session.h"
#include "app/tags.h"
#include "commands/commands.h"
#include "commands/serve_options.h"
#include "gateway/line.h"
#include "gateway/modbus/server.h"
#include "gateway/load.h"
#include "gateway/queue.h"
#include "os/descriptors.h"
#include "os/stop_signal.h"

namespace vidid::cli {
namespace {

using namespace gateway;
using namespace gateway::modbus;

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
    Policy policy;
};

Options OptionsFrom(const Arguments &arguments) {
    const Command &command = *arguments.command;
    NoPositional(arguments);
    Options options;
    std::string error;
    if (const std::optional<std::string> listen = arguments.Value("--listen")) {
        if (!ParseListen(*listen, options.network.host, options.network.port, error)) {
            UsageError(command, "--listen: " + error);
        }
    }
    if (arguments.Has("--unit")) {
        options.network.unit = static_cast<std::uint8_t>(Unsigned(arguments, "--unit", 0, 255, 0));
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

// The counts since the start, then the line's load since the last summary.
std::string Summary(const Counts &counts, std::size_t clients, const Load::Period &load) {
    const auto wait = std::chrono::duration_cast<Milliseconds>(load.longestWait).count();
    return "summary: " + std::to_string(counts.requests.load()) + " requests, " +
           std::to_string(counts.lineOperations.load()) + " line operations (" +
           std::to_string(counts.failedOperations.load()) + " failed), " +
           std::to_string(counts.cacheHits.load()) + " answered from the copy, " +
           std::to_string(counts.failedRequests.load()) + " exceptions, " + std::to_string(clients) +
           " clients; since the last summary the line was busy " + Percent(load.BusyShare()) +
           " of the time, and the longest wait in the queue " +
           MillisecondsText(static_cast<std::uint64_t>(wait));
}

std::string Describe(const Options &options) {
    const NetworkOptions &network = options.network;
    const auto idle = network.idleTimeout.count();
    std::string text = "unit " + (network.unit ? std::to_string(*network.unit) : "any") +
                       ", at most " + std::to_string(network.maxClients) + " clients, idle ones " +
                       (idle > 0 ? "closed after " + MillisecondsText(static_cast<std::uint64_t>(idle))
                                 : std::string("kept")) +
                       ", writes: ";
    if (options.policy.readOnly) {
        text += "none (--read-only)";
    } else if (options.policy.writeDbs) {
        text += "DBs of --write-db only";
    } else {
        text += "every DB";
    }
    const auto age = options.policy.maxAge.count();
    return text + ", copy: " + (age > 0 ? "max age " + std::to_string(age) + " ms" : "off");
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

// The gateway's load on the line, summed up with its counts.
struct Monitor {
    const Counts &counts;
    Load &load;
    Queue &queue;

    std::string Summary(std::size_t clients) const {
        const Clock::time_point now = Clock::now();
        return vidid::cli::Summary(counts, clients, load.Take(now, queue.OldestWaiting()));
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
            Say(monitor.Summary(server.Clients()));
            summaryAt += period;
        }
    }
}

// Every connection holds a descriptor, and so do the serial port and a
// connection on its way in or out: a --max-clients that the limit cannot
// hold would fail later, one connection at a time.
constexpr std::uint64_t kSpareDescriptors = 4;

std::optional<std::string> DescriptorShortfall(std::uint32_t maxClients) {
    const Descriptors descriptors = CountDescriptors();
    const std::uint64_t needed = descriptors.open + maxClients + kSpareDescriptors;
    if (needed <= descriptors.limit) return std::nullopt;
    return "--max-clients " + std::to_string(maxClients) + " needs " + std::to_string(needed) +
           " file descriptors (" + std::to_string(descriptors.open) + " open now, one for each " +
           "client, " + std::to_string(kSpareDescriptors) + " for the port and connections " +
           "coming and going), but this process may have " +
           std::to_string(descriptors.limit) +
           ": raise the limit (ulimit -n, or LimitNOFILE= in a systemd unit) or lower --max-clients";
}

// The options a plant file's line replaces.
constexpr std::string_view kPlantReplaces[] = {
    "--port",     "--timeout",   "--baud",    "--data-bits", "--parity", "--stop-bits",
    "--channel",  "--unit",      "--max-age", "--read-only", "--write-db"};

// --config FILE: the file's first line, its settings and policy, and its
// tags' input registers. (Serving every line of the file is still to come.)
std::optional<int> FromPlant(const Arguments &arguments, const DriverInfo &info, Options &options,
                             ChannelSettings &settings, TypedMap &typed) {
    for (const std::string_view option : kPlantReplaces) {
        if (arguments.Has(option)) {
            UsageError(*arguments.command, std::string(option) +
                                               " and --config exclude each other: the plant file "
                                               "names the line's port, settings and policy");
        }
    }
    const std::optional<plant::Plant> plant = LoadPlantFile(arguments, info);
    if (!plant) return kUsage;
    const plant::Line &line = plant->lines.front();
    settings = line.channel;
    options.network.unit = line.unitId;
    options.policy = {line.policy.readOnly, line.policy.writeDbs, line.policy.maxAge};
    typed = TypedMap::Of(*plant, 0);
    if (plant->lines.size() > 1) {
        Say("serving line " + line.name + " of " + plant->file + " only: one process serves one "
            "line for now");
    }
    Say("line " + line.name + ": " +
        (typed.Empty() ? std::string("function 4 reads the raw map, as function 3 does")
                       : std::to_string(typed.Entries().size()) +
                             " tags in input registers (function 4)"));
    return std::nullopt;
}

}  // namespace

int RunServe(const Arguments &arguments) {
    Options options = OptionsFrom(arguments);
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    ChannelSettings settings;
    TypedMap typed;
    if (!arguments.Has("--config")) {
        settings = LineSettingsFrom(arguments, host.Info());
    } else if (const std::optional<int> failed =
                   FromPlant(arguments, host.Info(), options, settings, typed)) {
        return *failed;
    }
    StartTrace(arguments, host);

    // A closed terminal or session stops the gateway as SIGTERM does, and a
    // log reader that went away costs the log, not the gateway.
    StopSignal stop(StopSignal::HangUp::kStops);
    const StopSignalsBlocked blocked;
    IgnoreBrokenPipes();
    Listener listener;
    std::string error;
    if (!listener.Open(options.network, error)) return Fail(arguments, kFailed, error);
    if (const std::optional<std::string> shortfall = DescriptorShortfall(options.network.maxClients)) {
        return Fail(arguments, kFailed, *shortfall);
    }
    Say("listening on " + LocalEndpoint(listener.Fd()) + " (" + Describe(options) + ")");
    if (!Loopback(listener.Fd())) {
        Say("warning: listening beyond loopback, and Modbus TCP has no authentication: whoever "
            "reaches this address can read and write (see --read-only and --write-db)");
    }

    Counts counts;
    Line line(host, options.policy, counts, Say);
    line.Start(settings, Clock::now());
    Queue queue;
    Load load(Clock::now());
    std::thread lineThread([&] { LineLoop(line, queue, load, Clock::now); });
    Server server(options.network, IdentityOf(host.Info()), queue, counts, Say, std::move(typed));
    const Monitor monitor{counts, load, queue};
    ServeUntilStopped(options, listener, server, monitor, stop, blocked);

    // What waits in the queue is answered 0A, the request on the line
    // finishes and is answered, and then every connection closes.
    Say("stopping");
    queue.Stop();
    server.BeginStop();
    lineThread.join();
    server.JoinAll();
    const bool closed = line.Close();
    Say(monitor.Summary(0));
    if (!closed) return Fail(arguments, kFailed, "port '" + settings.port + "' could not be closed");
    Say("stopped; port " + settings.port + " closed");
    return kDone;
}

}  // namespace vidid::cli
