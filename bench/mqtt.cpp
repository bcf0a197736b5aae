// SPDX-License-Identifier: MIT
#include "mqtt.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "child.h"
#include "gateway/mqtt/sparkplug_b.pb.h"
#include "table.h"

namespace vidid::bench {
namespace {

constexpr double kPeriod = 0.25;   // the scan class's period, seconds
constexpr double kGoalSlack = 0.05;  // the goal: p99 at most the period and this
constexpr std::size_t kNodes = 8;
constexpr std::size_t kLoadTags = 3;  // beside the probe, on each of the eight lines
constexpr double kPatience = 30.0;    // seconds for a broker, a subscription or births
const char *const kGroup = "Bench";

std::string FindMosquitto() {
    std::vector<std::string> folders;
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) folders.push_back(folder);
    folders.emplace_back("/usr/sbin");
    for (const std::string &folder : folders) {
        const std::string program = folder + "/mosquitto";
        if (!folder.empty() && ::access(program.c_str(), X_OK) == 0) return program;
    }
    return {};
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        Fail("cannot find a free loopback port for the broker");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = fd >= 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// mosquitto on a loopback port of its own, nothing kept on disk; it stays
// root, so that it may read the bench's folder.
class Broker {
public:
    Broker(const Env &env, const std::string &program)
        : port_(FreePort()), process_(program, {"-c", Config(env, port_)}, env.directory) {
        const double deadline = WallSeconds() + kPatience;
        while (!Accepts(port_)) {
            if (WallSeconds() > deadline) Fail("mosquitto did not listen: " + process_.Log());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    int Port() const { return port_; }
    bool Stop() { return process_.Stop(); }

private:
    static std::string Config(const Env &env, int port) {
        const std::filesystem::path path = env.directory / "mosquitto.conf";
        std::ofstream(path) << "user root\npersistence false\nlog_dest stderr\n"
                            << "listener " << port << " 127.0.0.1\nallow_anonymous true\n";
        return path.string();
    }

    int port_;
    ChildProcess process_;
};

// What the subscriber saw, line by line: the probe's awaited value and the
// time it was changed in the controller.
struct LineTally {
    std::uint16_t awaited = 0;
    double changedAt = 0.0;
    bool seen = true;
    bool born = false;
};

struct Observed {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LineTally> lines = std::vector<LineTally>(kNodes + 1);
    std::vector<double> latencies;   // change to DDATA at the subscriber, seconds
    std::vector<double> readToData;  // the reading's timestamp to the DDATA, seconds
    std::vector<double> ddata;       // arrival of every DDATA
    // A payload that does not decode, a probe value not the one awaited, or twice.
    std::size_t unexpected = 0;
    std::size_t missed = 0;     // a change whose DDATA never came
    std::size_t lifecycle = 0;  // a DDEATH, or a DBIRTH after the first
    bool subscribed = false;

    void Clear() {
        const std::lock_guard<std::mutex> lock(mutex);
        latencies.clear();
        readToData.clear();
        ddata.clear();
    }
};

std::string LineName(std::size_t line) { return "line" + std::to_string(line); }
// The metric of the tag "lineN.probe": its dots are the metric's folders.
std::string Probe(std::size_t line) { return LineName(line) + "/probe"; }

double RealSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The probe's Quality property, as the node sends it; -1 when absent.
int QualityOf(const vidid::sparkplug::Payload::Metric &metric) {
    const auto &properties = metric.properties();
    for (int i = 0; i < properties.keys_size() && i < properties.values_size(); ++i) {
        if (properties.keys(i) == "Quality") {
            return static_cast<int>(properties.values(i).int_value());
        }
    }
    return -1;
}

// A DDATA, DBIRTH or DDEATH of a line, as it arrived. What does not fit is
// told on stderr, so that a miss in the table can be traced.
void Take(Observed &observed, const std::string &kind, std::size_t line, const void *payload,
          int length, double arrived, double arrivedReal) {
    vidid::sparkplug::Payload decoded;
    const bool parsed = decoded.ParseFromArray(payload, length);
    const std::lock_guard<std::mutex> lock(observed.mutex);
    if (!parsed) {
        std::fprintf(stderr, "bench: %s of %s does not decode\n", kind.c_str(),
                     LineName(line).c_str());
        ++observed.unexpected;
        return;
    }
    LineTally &tally = observed.lines[line];
    if (kind != "DDATA") {
        if (kind == "DDEATH" || tally.born) {
            std::fprintf(stderr, "bench: %s of %s\n", kind.c_str(), LineName(line).c_str());
            ++observed.lifecycle;
        }
        tally.born = kind == "DBIRTH";
        observed.changed.notify_all();
        return;
    }
    observed.ddata.push_back(arrived);
    for (const auto &metric : decoded.metrics()) {
        if (metric.name() != Probe(line)) continue;
        if (tally.seen || metric.int_value() != tally.awaited) {
            std::fprintf(stderr,
                         "bench: DDATA of %s: probe %u (quality %d%s), awaiting %u%s\n",
                         LineName(line).c_str(), metric.int_value(), QualityOf(metric),
                         metric.is_historical() ? ", historical" : "", tally.awaited,
                         tally.seen ? ", already seen" : "");
            ++observed.unexpected;
            continue;
        }
        tally.seen = true;
        observed.latencies.push_back(arrived - tally.changedAt);
        observed.readToData.push_back(arrivedReal - static_cast<double>(metric.timestamp()) / 1e3);
        observed.changed.notify_all();
    }
}

void OnMessage(mosquitto *, void *context, const mosquitto_message *message) {
    const double arrived = WallSeconds();
    const double arrivedReal = RealSeconds();
    // spBv1.0/<group>/<kind>/<node>/<line>
    std::vector<std::string> parts;
    std::istringstream topic(message->topic);
    for (std::string part; std::getline(topic, part, '/');) parts.push_back(part);
    if (parts.size() != 5 || parts[1] != kGroup || !parts[4].starts_with("line")) return;
    const std::size_t line = std::strtoul(parts[4].c_str() + 4, nullptr, 10);
    auto &observed = *static_cast<Observed *>(context);
    const std::string &kind = parts[2];
    if (line > kNodes || (kind != "DDATA" && kind != "DBIRTH" && kind != "DDEATH")) return;
    Take(observed, kind, line, message->payload, message->payloadlen, arrived, arrivedReal);
}

// libmosquitto's client on spBv1.0/#, its network loop on a thread of its own.
class Subscriber {
public:
    Subscriber(int port, Observed &observed) : observed_(observed) {
        mosquitto_lib_init();
        client_ = mosquitto_new("vidid-bench-subscriber", true, &observed_);
        if (client_ == nullptr) Fail("cannot create the MQTT subscriber");
        mosquitto_message_callback_set(client_, OnMessage);
        mosquitto_subscribe_callback_set(client_, OnSubscribed);
        if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_subscribe(client_, nullptr, "spBv1.0/#", 0) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
            Fail("the subscriber cannot reach the broker");
        }
        std::unique_lock<std::mutex> lock(observed_.mutex);
        if (!observed_.changed.wait_for(lock, std::chrono::duration<double>(kPatience),
                                        [&] { return observed_.subscribed; })) {
            Fail("the broker did not take the subscription");
        }
    }
    ~Subscriber() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
        mosquitto_lib_cleanup();
    }
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

private:
    static void OnSubscribed(mosquitto *, void *context, int, int, const int *) {
        auto &observed = *static_cast<Observed *>(context);
        const std::lock_guard<std::mutex> lock(observed.mutex);
        observed.subscribed = true;
        observed.changed.notify_all();
    }

    Observed &observed_;
    mosquitto *client_ = nullptr;
};

// DB 5's words 0 (the probe) and 1.. (the load): the addresses in the model.
std::uint16_t Address(std::size_t word) {
    return static_cast<std::uint16_t>(kDbStart + 2U * (kWord + word));
}

// The plant file of one edge node: one line, its probe and load tags in one scan class.
std::string PlantFile(const Env &env, std::size_t line, std::size_t loadTags, int brokerPort) {
    const std::string name = LineName(line);
    std::ostringstream text;
    text << "[[scan]]\nname = \"bench\"\nperiod = \"" << static_cast<int>(kPeriod * 1000)
         << "ms\"\n\n[[line]]\nname = \"" << name << "\"\nport = \"./" << name
         << "\"\nbaud = 9600\ndata_bits = 8\nparity = \"even\"\nstop_bits = 2\n";
    for (std::size_t tag = 0; tag <= loadTags; ++tag) {
        text << "\n  [[line.tag]]\n  name = \"" << name << "."
             << (tag == 0 ? std::string("probe") : "load" + std::to_string(tag)) << "\"\n  db = "
             << int{kDb} << "\n  word = " << kWord + tag
             << "\n  type = \"KF\"\n  scan = \"bench\"\n";
    }
    text << "\n[mqtt]\ngroup_id = \"" << kGroup << "\"\nnode_id = \"Edge" << line
         << "\"\nhost = \"127.0.0.1\"\nport = " << brokerPort << "\nstate_file = \"edge" << line
         << ".bdseq\"\nbuffer_file = \"edge" << line << ".buffer\"\n";
    const std::string file = name + ".toml";
    std::ofstream(env.directory / file) << text.str();
    return file;
}

// One edge node: the simulated controller of its line, paced, and `vidid serve`.
struct Node {
    std::unique_ptr<sim::PtyServer> controller;
    std::unique_ptr<ServeProcess> gateway;
};

std::vector<Node> StartNodes(const Env &env, const std::string &libraryPath, std::uint32_t baud,
                             int brokerPort, std::size_t first, std::size_t count,
                             std::size_t loadTags, Observed &observed) {
    sim::Controller model = env.model;
    for (std::size_t word = 0; word <= loadTags; ++word) model.SetWord(Address(word), 0);
    std::vector<Node> nodes;
    for (std::size_t line = first; line < first + count; ++line) {
        Node node;
        node.controller = Serve(model, baud, (env.directory / LineName(line)).string(), false);
        const std::string plant = PlantFile(env, line, loadTags, brokerPort);
        node.gateway = std::make_unique<ServeProcess>(
            env.directory, std::vector<std::string>{"--config", plant, "--summary", "0",
                                                    "--library", libraryPath});
        nodes.push_back(std::move(node));
    }
    std::unique_lock<std::mutex> lock(observed.mutex);
    const bool born = observed.changed.wait_for(
        lock, std::chrono::duration<double>(kPatience), [&] {
            for (std::size_t line = first; line < first + count; ++line) {
                if (!observed.lines[line].born) return false;
            }
            return true;
        });
    if (!born) Fail("not every edge node sent its line's DBIRTH: " + nodes.back().gateway->Log());
    return nodes;
}

// Each gateway first, then its controller; the failures to stop cleanly.
std::size_t StopNodes(std::vector<Node> &nodes) {
    std::size_t failures = 0;
    for (Node &node : nodes) {
        if (!node.gateway->Stop()) ++failures;
        node.controller->Stop();
    }
    nodes.clear();
    return failures;
}

// Changes the probe of a line at a random point of the scan period after
// the last change's DDATA came, and waits for the DDATA carrying it, until
// count changes or the end time.
void RunProbe(Observed &observed, sim::PtyServer &controller, std::size_t line, std::size_t count,
              double end, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> phase(0.0, kPeriod);
    std::uint16_t value = 0;
    for (std::size_t i = 0; i < count && WallSeconds() < end; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(phase(random)));
        ++value;
        std::unique_lock<std::mutex> lock(observed.mutex);
        LineTally &tally = observed.lines[line];
        tally.changedAt = controller.WithController([&](sim::Controller &model) {
            model.SetWord(Address(0), value);
            return WallSeconds();
        });
        tally.awaited = value;
        tally.seen = false;
        const double deadline = tally.changedAt + 4 * kPeriod + 2.0;
        while (!tally.seen && WallSeconds() < deadline) {
            const std::chrono::duration<double> left(deadline - WallSeconds());
            observed.changed.wait_for(lock, left);
        }
        if (!tally.seen) {
            std::fprintf(stderr, "bench: no DDATA of %s with probe %u within %.1f s\n",
                         LineName(line).c_str(), value, deadline - tally.changedAt);
            ++observed.missed;
            tally.seen = true;  // a late one counts as unexpected
        }
    }
}

// The load tags of every line, changed twice a scan period, so that each
// cycle of each line has a change to send.
void RunLoad(std::vector<Node> &nodes, double end) {
    std::uint16_t value = 0;
    double next = WallSeconds();
    while (next < end) {
        ++value;
        for (Node &node : nodes) {
            node.controller->WithController([&](sim::Controller &model) {
                for (std::size_t word = 1; word <= kLoadTags; ++word) {
                    model.SetWord(Address(word), value);
                }
            });
        }
        next += kPeriod / 2;
        std::this_thread::sleep_for(std::chrono::duration<double>(next - WallSeconds()));
    }
}

std::vector<Sample> Samples(const std::vector<double> &seconds) {
    std::vector<Sample> samples;
    for (const double wall : seconds) samples.push_back(Sample{wall, 0.0});
    return samples;
}

struct Measured {
    Summary latency;
    double mean = 0.0;  // of the latencies
    Summary readToData;
    double messagesPerSecond = 0.0;
    std::size_t missed = 0;
    std::size_t unexpected = 0;
    std::size_t lifecycle = 0;
};

Measured Tally(Observed &observed, double from, double to) {
    const std::lock_guard<std::mutex> lock(observed.mutex);
    Measured measured;
    measured.latency = Summarize(Samples(observed.latencies), 0);
    if (!observed.latencies.empty()) {
        const std::vector<double> &all = observed.latencies;
        measured.mean =
            std::accumulate(all.begin(), all.end(), 0.0) / static_cast<double>(all.size());
    }
    measured.readToData = Summarize(Samples(observed.readToData), 0);
    const auto inWindow = std::count_if(observed.ddata.begin(), observed.ddata.end(),
                                        [&](double at) { return at >= from && at < to; });
    measured.messagesPerSecond = to > from ? static_cast<double>(inWindow) / (to - from) : 0.0;
    measured.missed = observed.missed;
    measured.unexpected = observed.unexpected;
    measured.lifecycle = observed.lifecycle;
    observed.missed = 0;
    observed.unexpected = 0;
    observed.lifecycle = 0;
    return measured;
}

// Row 1: one edge node, its probe changed count times.
Measured OneNode(Env &env, const std::string &libraryPath, std::uint32_t baud, int brokerPort,
                 Observed &observed, std::size_t changes) {
    std::vector<Node> nodes = StartNodes(env, libraryPath, baud, brokerPort, 0, 1, 0, observed);
    observed.Clear();
    const double begun = WallSeconds();
    RunProbe(observed, *nodes[0].controller, 0, changes, begun + 3600.0, 1);
    const Measured measured = Tally(observed, begun, WallSeconds());
    env.failures += StopNodes(nodes);
    return measured;
}

// Row 2: eight edge nodes at once, each line's load changing every cycle
// and its probe timed as in row 1.
Measured EightNodes(Env &env, const std::string &libraryPath, std::uint32_t baud, int brokerPort,
                    Observed &observed, double seconds) {
    std::vector<Node> nodes =
        StartNodes(env, libraryPath, baud, brokerPort, 1, kNodes, kLoadTags, observed);
    observed.Clear();
    const double begun = WallSeconds();
    const double end = begun + seconds;
    std::vector<std::thread> threads;
    threads.emplace_back([&] { RunLoad(nodes, end); });
    for (std::size_t i = 0; i < kNodes; ++i) {
        threads.emplace_back([&, i] {
            RunProbe(observed, *nodes[i].controller, i + 1, SIZE_MAX, end,
                     static_cast<unsigned>(i + 2));
        });
    }
    for (std::thread &thread : threads) thread.join();
    // Messages a second counted once every line has had a cycle of load.
    const Measured measured = Tally(observed, begun + 2 * kPeriod, end);
    env.failures += StopNodes(nodes);
    return measured;
}

}  // namespace

void MqttRows(Env &env, const std::string &libraryPath, std::uint32_t baud, const MqttPlan &plan) {
    const std::string mosquitto = FindMosquitto();
    if (mosquitto.empty()) {
        Heading("MQTT edge node: not run (mosquitto was found neither on PATH nor in /usr/sbin; "
                "apt-get install mosquitto)");
        return;
    }
    Broker broker(env, mosquitto);
    Observed observed;
    Measured one;
    Measured eight;
    {
        Subscriber subscriber(broker.Port(), observed);
        one = OneNode(env, libraryPath, baud, broker.Port(), observed, plan.changes);
        eight = EightNodes(env, libraryPath, baud, broker.Port(), observed, plan.loadSeconds);
    }
    if (!broker.Stop()) ++env.failures;
    env.failures += one.missed + eight.missed + one.unexpected + eight.unexpected +
                    one.lifecycle + eight.lifecycle;

    const double goal = kPeriod + kGoalSlack;
    Heading("MQTT edge node (vidid serve --config with [mqtt], paced line " + std::to_string(baud) +
            " 8E2, mosquitto on loopback, a libmosquitto subscriber on spBv1.0/#): a word changed "
            "in the controller at a random point of the scan period P = " + Time(kPeriod) +
            ", to the DDATA carrying it at the subscriber (1 node: " +
            std::to_string(one.latency.count) + " changes; " + std::to_string(kNodes) +
            " nodes, each line " + std::to_string(kLoadTags) + " tags changed twice a period: " +
            std::to_string(eight.latency.count) + " changes in " +
            Number("%.0f s", plan.loadSeconds) + ")");
    Add("1 node, change to DDATA median", Time(one.latency.median), Time(kPeriod) + " P",
        Ratio(one.latency.median, kPeriod));
    Add("1 node, change to DDATA p99", Time(one.latency.p99), Time(goal) + " P+50ms",
        Ratio(one.latency.p99, goal), Goal::kAtMost, 1.0);
    // A change waits P/2 on average for the read that takes it: the rest is
    // the read after the controller took the word, and the publish.
    Add("1 node, mean change to DDATA less P/2", Time(one.mean - kPeriod / 2), "");
    Add("1 node, read done to DDATA median (ms clock)", Time(one.readToData.median), "");
    Add("1 node, read done to DDATA p99 (ms clock)", Time(one.readToData.p99), "");
    const double expected = static_cast<double>(kNodes) / kPeriod;
    Add(std::to_string(kNodes) + " nodes, DDATA a second at the subscriber",
        Number("%.2f msg/s", eight.messagesPerSecond), Number("%.2f msg/s", expected) + " 8/P",
        Ratio(eight.messagesPerSecond, expected));
    Add(std::to_string(kNodes) + " nodes, change to DDATA median", Time(eight.latency.median),
        Time(kPeriod) + " P", Ratio(eight.latency.median, kPeriod));
    Add(std::to_string(kNodes) + " nodes, change to DDATA p99", Time(eight.latency.p99),
        Time(goal) + " P+50ms", Ratio(eight.latency.p99, goal));
    Add(std::to_string(kNodes) + " nodes, mean change to DDATA less P/2",
        Time(eight.mean - kPeriod / 2), "");
    Add(std::to_string(kNodes) + " nodes, read done to DDATA p99 (ms clock)",
        Time(eight.readToData.p99), "");
    const std::size_t missed = one.missed + eight.missed;
    const std::size_t unexpected = one.unexpected + eight.unexpected;
    const std::size_t lifecycle = one.lifecycle + eight.lifecycle;
    Check("every change in a DDATA", std::to_string(missed) + " missed", "0 missed", missed == 0);
    Check("DDATA probe values: the new one, once", std::to_string(unexpected) + " other",
          "0 other", unexpected == 0);
    Check("lines lost or born again", std::to_string(lifecycle), "0", lifecycle == 0);
}

}  // namespace vidid::bench
