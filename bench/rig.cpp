// SPDX-License-Identifier: MIT
#include "rig.h"

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>

namespace vidid::bench {
namespace {

// 1 s per receive: a lost reply shows up as a failed read, never as a hang.
constexpr std::uint32_t kAnswerTimeout = 100;

// Takes CAP_SYS_NICE from the calling thread, as a host without privileges
// runs; the driver's real-time raise is then refused.
bool DropRealtime() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_SYS_NICE / 32].effective &= ~(1U << (CAP_SYS_NICE % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The policy the driver's time-critical priority maps to.
bool RaiseLikeDriver() {
    sched_param param{};
    param.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

void TakePolicy(Client client) {
    if (client == Client::kDriverRefused && !DropRealtime()) Fail("cannot drop CAP_SYS_NICE");
    if (client == Client::kRawRealtime && !RaiseLikeDriver()) Fail("cannot raise to SCHED_FIFO");
    // Where the raise is refused, the driver runs without it too.
    if (client == Client::kRawEachByte) RaiseLikeDriver();
}

// Every series runs on a thread of its own, as a host's channel would: the
// driver's priority changes, a raise and a dropped capability stay there.
template <typename F>
void OnThread(Client client, F &&f) {
    std::thread thread([&] {
        TakePolicy(client);
        f();
    });
    thread.join();
}


std::atomic<std::uint64_t> readsEnded{0};
std::atomic<int> readsRunning{0};

// Marks a read as running for the watchdog while it lives.
struct Watched {
    Watched() { readsRunning.fetch_add(1, std::memory_order_relaxed); }
    ~Watched() {
        readsEnded.fetch_add(1, std::memory_order_relaxed);
        readsRunning.fetch_sub(1, std::memory_order_relaxed);
    }
    Watched(const Watched &) = delete;
    Watched &operator=(const Watched &) = delete;
};

}  // namespace

void Fail(const std::string &message) {
    std::fprintf(stderr, "bench: %s\n", message.c_str());
    std::exit(1);
}

std::unique_ptr<sim::PtyServer> Serve(const sim::Controller &model, std::uint32_t baud,
                                      const std::string &link, bool keepLine,
                                      std::uint32_t latencyMs) {
    sim::PtyOptions options;
    options.paceBaud = baud;
    options.adapter.latencyNs = std::uint64_t{latencyMs} * 1000000U;
    options.linkPath = link;
    options.keepLine = keepLine;
    auto server = std::make_unique<sim::PtyServer>(model, options);
    std::string error;
    if (!server->Start(error)) Fail("cannot start the simulator: " + error);
    return server;
}

void StartWatchdog() {
    std::thread([] {
        std::uint64_t ended = readsEnded.load(std::memory_order_relaxed);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            const std::uint64_t now = readsEnded.load(std::memory_order_relaxed);
            if (now == ended && readsRunning.load(std::memory_order_relaxed) > 0) {
                std::fprintf(stderr, "bench: a read has not returned for a minute\n");
                std::_Exit(1);
            }
            ended = now;
        }
    }).detach();
}

bool RealtimeGranted() {
    bool granted = false;
    OnThread(Client::kDriver, [&] { granted = RaiseLikeDriver(); });
    return granted;
}

bool RealtimeRefusable() {
    bool refused = false;
    OnThread(Client::kDriverRefused, [&] { refused = !RaiseLikeDriver(); });
    return refused;
}

sim::Controller Model() {
    sim::Controller model;
    // Arbitrary data, the DLE bytes among it where they happen to fall.
    std::uint32_t state = 0x2545F491U;
    for (std::uint32_t a = 0; a < 0x10000; a += 2) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        model.SetWord(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(state >> 8));
    }
    model.DefineDb(kDb, kDbStart);
    return model;
}

Line::Line(Env &env, Client client, std::uint32_t baud, std::uint32_t number, bool keepLine,
           std::uint32_t latencyMs)
    : env_(env) {
    std::string name = "p";
    name += std::to_string(number);
    server_ = Serve(env.model, baud, (env.directory / name).string(), keepLine, latencyMs);
    std::string error;
    if (client == Client::kDriver || client == Client::kDriverRefused) {
        driver_ = std::make_unique<DriverChannel>(env.driver, number);
        if (!driver_->Start("./" + name, kAnswerTimeout, error)) Fail(error);
    } else {
        const bool wholePieces = baud != 0 && client != Client::kRawEachByte;
        raw_ = std::make_unique<RawClient>(client == Client::kRawWithDuties, wholePieces);
        if (!raw_->Open(server_->SlavePath(), baud, error)) Fail(error);
    }
}

bool Line::Read(bool single) {
    const Watched watched;
    const auto blockFits = [&] {
        return std::equal(env_.block.begin(), env_.block.end(), words_.begin());
    };
    if (raw_) {
        const std::span<std::uint16_t> wanted(words_.data(), single ? 1 : kBlockWords);
        return raw_->Read(kDb, kWord, wanted) && (single ? words_[0] == env_.single : blockFits());
    }
    if (single) {
        std::uint16_t value = 0;
        return driver_->SingleRead(kDb, kWord, value) == NUV_DONE && value == env_.single;
    }
    return driver_->BlockRead(kDb, kWord, words_) == NUV_DONE && blockFits();
}

LineBytes Line::Counted() {
    // A paced line needs a moment to hand over the last acknowledgement.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return server_->WithController([](sim::Controller &model) {
        LineBytes bytes;
        for (const sim::LineRecord &record : model.line()) {
            ++(record.fromDriver ? bytes.toController : bytes.fromController);
        }
        model.ClearLine();
        return bytes;
    });
}

namespace {

// A series of timed reads on one line.
struct Series {
    std::vector<Sample> samples;
    std::size_t failures = 0;

    void Time(Line &line, bool single) {
        Sample sample;
        if (Timed([&] { return line.Read(single); }, sample)) {
            samples.push_back(sample);
        } else {
            ++failures;
        }
    }
};

// A line for each client, warmed up; latencies, if given, one a line.
std::vector<std::unique_ptr<Line>> LinesFor(Env &env, const std::vector<Client> &clients,
                                            std::uint32_t baud, bool single, std::size_t warmup,
                                            const std::vector<std::uint32_t> &latenciesMs = {}) {
    std::vector<std::unique_ptr<Line>> lines;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const auto number = static_cast<std::uint32_t>(i);
        const std::uint32_t latency = i < latenciesMs.size() ? latenciesMs[i] : 0;
        lines.push_back(
            std::make_unique<Line>(env, clients[i], baud, number, baud != 0, latency));
        OnThread(clients[i], [&] {
            for (std::size_t k = 0; k < warmup; ++k) lines[i]->Read(single);
        });
        if (baud != 0) lines[i]->Counted();
    }
    return lines;
}

// Rounds of a pause (the line falls idle), one read, backToBack reads, by
// each client on its line in turn.
std::vector<PacedMeasured> PacedRounds(Env &env, std::vector<std::unique_ptr<Line>> &lines,
                                       const std::vector<Client> &clients, bool single,
                                       std::size_t rounds, std::size_t backToBack) {
    // Longer than the trailing bytes of a read take to leave.
    constexpr auto kIdle = std::chrono::milliseconds(20);
    const std::size_t n = clients.size();
    std::vector<Series> idle(n);
    std::vector<Series> steady(n);
    for (std::size_t r = 0; r < rounds; ++r) {
        for (std::size_t i = 0; i < n; ++i) {
            OnThread(clients[i], [&] {
                std::this_thread::sleep_for(kIdle);
                idle[i].Time(*lines[i], single);
                for (std::size_t k = 0; k < backToBack; ++k) steady[i].Time(*lines[i], single);
            });
        }
    }
    std::vector<PacedMeasured> measured(n);
    const auto reads = static_cast<std::uint32_t>(rounds * (1 + backToBack));
    for (std::size_t i = 0; i < n; ++i) {
        PacedMeasured &m = measured[i];
        m.idle = Summarize(idle[i].samples, idle[i].failures);
        m.backToBack = Summarize(steady[i].samples, steady[i].failures);
        std::vector<Sample> all = idle[i].samples;
        all.insert(all.end(), steady[i].samples.begin(), steady[i].samples.end());
        const Summary both = Summarize(all, 0);
        m.cpuPerOp = both.cpuPerOp;
        m.fastest = both.fastest;
        env.failures += idle[i].failures + steady[i].failures;
        if (reads == 0) continue;
        const LineBytes total = lines[i]->Counted();
        m.perOp.toController = total.toController / reads;
        m.perOp.fromController = total.fromController / reads;
    }
    return measured;
}

}  // namespace

std::vector<Summary> Compare(Env &env, const std::vector<Client> &clients, bool single,
                             std::size_t count) {
    const std::size_t n = clients.size();
    std::vector<std::unique_ptr<Line>> lines = LinesFor(env, clients, 0, single, env.warmup);
    std::vector<Series> series(n);
    const std::size_t rounds = std::min<std::size_t>(30, count);
    for (std::size_t r = 0; r < rounds; ++r) {
        const std::size_t ops = count * (r + 1) / rounds - count * r / rounds;
        for (std::size_t i = 0; i < n; ++i) {
            OnThread(clients[i], [&] {
                for (std::size_t k = 0; k < ops; ++k) series[i].Time(*lines[i], single);
            });
        }
    }
    std::vector<Summary> summaries;
    for (const Series &one : series) {
        summaries.push_back(Summarize(one.samples, one.failures));
        env.failures += one.failures;
    }
    return summaries;
}

std::vector<PacedMeasured> ComparePaced(Env &env, const std::vector<Client> &clients, bool single,
                                        std::uint32_t baud, std::size_t rounds,
                                        std::size_t backToBack) {
    std::vector<std::unique_ptr<Line>> lines =
        LinesFor(env, clients, baud, single, std::min<std::size_t>(env.warmup, 2));
    return PacedRounds(env, lines, clients, single, rounds, backToBack);
}

std::vector<PacedMeasured> CompareAdapters(Env &env, const std::vector<std::uint32_t> &latenciesMs,
                                           bool single, std::uint32_t baud, std::size_t rounds,
                                           std::size_t backToBack) {
    const std::vector<Client> clients(latenciesMs.size(), Client::kDriver);
    std::vector<std::unique_ptr<Line>> lines =
        LinesFor(env, clients, baud, single, std::min<std::size_t>(env.warmup, 2), latenciesMs);
    return PacedRounds(env, lines, clients, single, rounds, backToBack);
}

double Aggregate(Env &env, Client client, std::size_t lines, std::uint32_t baud, double seconds) {
    std::vector<std::unique_ptr<Line>> all;
    for (std::size_t i = 0; i < lines; ++i) {
        all.push_back(std::make_unique<Line>(env, client, baud, static_cast<std::uint32_t>(i)));
    }
    std::vector<double> rates(lines, 0.0);
    std::vector<std::size_t> failures(lines, 0);
    std::latch ready(static_cast<std::ptrdiff_t>(lines));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < lines; ++i) {
        threads.emplace_back([&, i] {
            TakePolicy(client);
            all[i]->Read(true);  // the line settles into its rhythm
            ready.arrive_and_wait();
            const double start = WallSeconds();
            std::size_t ops = 0;
            double now = start;
            while (now - start < seconds) {
                ++(all[i]->Read(true) ? ops : failures[i]);
                now = WallSeconds();
            }
            rates[i] = static_cast<double>(ops) / (now - start);
        });
    }
    for (std::thread &thread : threads) thread.join();
    double sum = 0.0;
    for (std::size_t i = 0; i < lines; ++i) {
        sum += rates[i];
        env.failures += failures[i];
    }
    return sum;
}

Waiting Silent(Env &env, std::uint32_t timeout) {
    sim::Controller model = env.model;
    model.faults().FailFirst(1U << 30);
    auto server = Serve(model, 0, (env.directory / "s").string(), false);
    DriverChannel channel(env.driver, 0);
    std::string error;
    if (!channel.Start("./s", timeout, error)) Fail(error);
    DriverLibrary::ClearMessages();
    Waiting waiting;
    OnThread(Client::kDriver, [&] {
        const double process = ProcessCpuSeconds();
        const double thread = ThreadCpuSeconds();
        const double wall = WallSeconds();
        std::uint16_t value = 0;
        waiting.result = channel.SingleRead(kDb, kWord, value);
        waiting.wall = WallSeconds() - wall;
        waiting.threadCpu = ThreadCpuSeconds() - thread;
        waiting.processCpu = ProcessCpuSeconds() - process;
    });
    waiting.messages = DriverLibrary::Messages();
    return waiting;
}

}  // namespace vidid::bench
