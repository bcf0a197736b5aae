// SPDX-License-Identifier: MIT
// vidid_bench: the driver measured side by side with the ideal, in one run.
// Reads go through NuvMain of the loaded libvidid.so to the simulated
// controller on a pty; the references are a raw client making the same byte
// exchange and the line time of the bytes exchanged. Prints one table.
#include <stdlib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway.h"
#include "host/working_folder.h"
#include "line.h"
#include "measure.h"
#include "mqtt.h"
#include "rig.h"
#include "scan.h"
#include "table.h"
#if defined(VIDID_BENCH_MICRO)
#include "micro.h"
#endif

namespace vidid::bench {
namespace {

constexpr std::uint32_t kBaud = 9600;
const sim::LineFormat kLine;  // 8E2, as the driver's channel is set
constexpr std::uint32_t kBreakMs = 550;
constexpr std::uint32_t kAttempts = 5;
constexpr std::size_t kMaxChannels = 8;

struct Plan {
    const char *name;
    std::size_t warmup;
    std::size_t singles;  // unpaced
    std::size_t blocks;
    std::size_t pacedSingleRounds;  // each: a read on an idle line, then kBackToBack
    std::size_t pacedBlockRounds;
    double scaleSeconds;          // per channel count
    std::uint32_t silentTimeout;  // units of 10 ms
    double microSeconds;          // per microbenchmark
    std::size_t gatewayReads;
    std::size_t usbSingleRounds;  // per line, as pacedSingleRounds
    std::size_t usbBlockRounds;
    ScanPlan scan;
    MqttPlan mqtt;
};

constexpr Plan kQuick = {"quick", 5, 300, 100, 5, 2, 2.0, 10, 0.05, 10, 2, 1, {1, 10}, {10, 5.0}};
constexpr Plan kFull = {"full", 20, 3000, 1000, 50, 10, 10.0, 100, 0.5, 100, 20, 5, {10, 200},
                        {150, 60.0}};
constexpr std::size_t kBackToBack = 2;

// The figures of bench/README.md come from a release build without sanitizers.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kReleaseBuild = true;
#else
constexpr bool kReleaseBuild = false;
#endif

const char *const kSections[] = {"roundtrip", "paced", "scale", "waiting",
                                 "micro",     "gateway", "mqtt",  "usb", "scan"};

struct Setup {
    Plan plan;
    bool realtime = false;   // the driver's raise is granted here
    bool refusable = false;  // and dropping CAP_SYS_NICE refuses it
    Client raw = Client::kRaw;  // the raw client at the driver's policy
    std::string library;        // the driver, for the gateway to load too
};

void RoundTripRows(const std::string &what, const Summary &driver, const Summary &raw,
                   const Summary *duties) {
    Add(what + " latency median", Time(driver.median), Time(raw.median) + " raw",
        Ratio(driver.median, raw.median), Goal::kAtMost, 1.10);
    Add(what + " latency p99", Time(driver.p99), Time(raw.p99) + " raw", Ratio(driver.p99, raw.p99));
    Add(what + " CPU per op", Time(driver.cpuPerOp), Time(raw.cpuPerOp) + " raw",
        Ratio(driver.cpuPerOp, raw.cpuPerOp), Goal::kAtMost, 1.5);
    if (duties == nullptr) return;
    Add(what + " latency median / raw with duties", Time(driver.median),
        Time(duties->median) + " duties", Ratio(driver.median, duties->median));
    Add(what + " CPU per op / raw with duties", Time(driver.cpuPerOp),
        Time(duties->cpuPerOp) + " duties", Ratio(driver.cpuPerOp, duties->cpuPerOp));
}

// 1. Round trips against a simulator that answers at once.
void RoundTrips(Env &env, const Setup &setup) {
    const Plan &plan = setup.plan;
    const std::vector<Client> clients = {Client::kDriver, setup.raw, Client::kRawWithDuties};
    const auto single = Compare(env, clients, true, plan.singles);
    const auto block = Compare(env, clients, false, plan.blocks);
    Heading("Round trips over a pty, simulator answering at once (" + std::to_string(plan.singles) +
            " SingleReads, " + std::to_string(plan.blocks) + " BlockReads of 255 words; raw client " +
            (setup.realtime ? "at SCHED_FIFO" : "at normal priority") +
            "; with duties: also the priority, purge and poll calls)");
    RoundTripRows("SingleRead", single[0], single[1], &single[2]);
    RoundTripRows("BlockRead 255", block[0], block[1], &block[2]);
    if (!setup.realtime || !setup.refusable) return;

    const std::vector<Client> unprivileged = {Client::kDriverRefused, Client::kRaw};
    const auto refusedSingle = Compare(env, unprivileged, true, plan.singles);
    const auto refusedBlock = Compare(env, unprivileged, false, plan.blocks);
    Heading("Round trips as a host without privileges runs them: the real-time raise refused, "
            "raw client at normal priority");
    RoundTripRows("SingleRead", refusedSingle[0], refusedSingle[1], nullptr);
    RoundTripRows("BlockRead 255", refusedBlock[0], refusedBlock[1], nullptr);
}

void PacedKindRows(const std::string &what, const Summary &driver, const Summary &raw,
                   double bound) {
    Add(what + " median", Time(driver.median), Time(bound) + " bound",
        Ratio(driver.median, bound), Goal::kAtMost, 1.03);
    Add(what + " p99", Time(driver.p99), Time(bound) + " bound", Ratio(driver.p99, bound));
    Add(what + " raw client median", Time(raw.median), Time(bound) + " bound",
        Ratio(raw.median, bound));
    Add(what + " driver / raw client", Time(driver.median), Time(raw.median) + " raw",
        Ratio(driver.median, raw.median), Goal::kAtMost, 1.01);
}

void PacedRows(const std::string &what, const std::vector<PacedMeasured> &runs,
               const LineBytes &ideal) {
    const PacedMeasured &driver = runs[0];
    const PacedMeasured &raw = runs[1];
    const PacedMeasured &eachByte = runs[2];
    const double character = kLine.Bits() / static_cast<double>(kBaud);
    const double idle = IdleBound(ideal, character);
    const std::string bytes = " (" + std::to_string(ideal.Total()) + " B)";
    PacedKindRows(what + " idle" + bytes, driver.idle, raw.idle, idle);
    PacedKindRows(what + " back to back", driver.backToBack, raw.backToBack,
                  BackToBackBound(ideal, character));
    // Below the bound only if the simulator carries bytes faster than the line.
    const double fastest = std::min({driver.fastest, raw.fastest, eachByte.fastest});
    Add(what + " fastest read of all three", Time(fastest), Time(idle) + " bound",
        Ratio(fastest, idle), Goal::kAtLeast, 1.0);
    Add(what + " CPU per read", Time(driver.cpuPerOp), Time(raw.cpuPerOp) + " raw",
        Ratio(driver.cpuPerOp, raw.cpuPerOp), Goal::kAtMost, 1.10);
    Add(what + " CPU per read / raw, each byte", Time(driver.cpuPerOp),
        Time(eachByte.cpuPerOp) + " bytes", Ratio(driver.cpuPerOp, eachByte.cpuPerOp));
    const LineBytes &seen = driver.perOp;
    Check(what + " bytes out/in, model count",
          std::to_string(seen.toController) + "/" + std::to_string(seen.fromController),
          std::to_string(ideal.toController) + "/" + std::to_string(ideal.fromController) +
              " tables",
          seen.toController == ideal.toController && seen.fromController == ideal.fromController);
}

// "5 idle and 10 back to back": the reads of so many paced rounds.
std::string PacedReads(std::size_t rounds) {
    return std::to_string(rounds) + " idle and " + std::to_string(rounds * kBackToBack) +
           " back to back";
}

// 2. The paced line against the least time its bytes can take.
void Paced(Env &env, const Setup &setup) {
    const Plan &plan = setup.plan;
    const std::vector<Client> clients = {Client::kDriver, setup.raw, Client::kRawEachByte};
    const auto single =
        ComparePaced(env, clients, true, kBaud, plan.pacedSingleRounds, kBackToBack);
    const auto block =
        ComparePaced(env, clients, false, kBaud, plan.pacedBlockRounds, kBackToBack);
    Heading("Paced line, " + std::to_string(kBaud) + " baud " + sim::FormatName(kLine) +
            ", a byte delivered when its last stop bit has crossed, both ways (SingleReads: " +
            PacedReads(plan.pacedSingleRounds) + "; BlockReads: " + PacedReads(plan.pacedBlockRounds) +
            "; raw client: one blocking read per piece; bytes: the raw client taking each byte "
            "as it comes)");
    PacedRows("SingleRead", single, ReadBytes(env.model, kDb, kWord, 1));
    PacedRows("BlockRead 255", block, ReadBytes(env.model, kDb, kWord, kBlockWords));
}

// 3. Channels side by side, and the raw client's for comparison.
void Scale(Env &env, const Setup &setup) {
    const double seconds = setup.plan.scaleSeconds;
    std::vector<std::pair<std::size_t, double>> rates;
    for (std::size_t n = 1; n <= kMaxChannels; n *= 2) {
        rates.emplace_back(n, Aggregate(env, Client::kDriver, n, kBaud, seconds));
    }
    const double rawOne = Aggregate(env, setup.raw, 1, kBaud, seconds);
    const double rawAll = Aggregate(env, setup.raw, kMaxChannels, kBaud, seconds);

    Heading("Scale: paced SingleReads, one pty and one thread per channel (" +
            Number("%.0f", seconds) + " s each)");
    const double one = rates.front().second;
    for (const auto &[channels, rate] : rates) {
        const double n = static_cast<double>(channels);
        const bool judged = channels == kMaxChannels;
        Add(std::to_string(channels) + " channel(s), aggregate", Number("%.2f op/s", rate),
            Number("%.2f op/s", one * n) + " " + std::to_string(channels) + "x1",
            Ratio(rate, one * n), judged ? Goal::kAtLeast : Goal::kNone, 0.90);
    }
    const double rawN = rawOne * static_cast<double>(kMaxChannels);
    Add("raw client, " + std::to_string(kMaxChannels) + " channels, aggregate",
        Number("%.2f op/s", rawAll), Number("%.2f op/s", rawN) + " 8x1", Ratio(rawAll, rawN));
}

// 4. CPU while the driver waits for a controller that never answers.
void Waits(Env &env, const Setup &setup) {
    const std::uint32_t timeout = setup.plan.silentTimeout;
    const Waiting waiting = Silent(env, timeout);
    if (waiting.result != NUV_FAILED) ++env.failures;
    const double expected = (kAttempts * timeout * 10.0 + kBreakMs) / 1000.0;
    Heading("Waiting: SingleRead against a silent controller, time-out " +
            std::to_string(timeout * 10) + " ms (result " + std::to_string(waiting.result) + ", " +
            std::to_string(waiting.messages) + " messages)");
    Add("CPU of the calling thread / wall", Time(waiting.threadCpu), Time(waiting.wall) + " wall",
        waiting.threadCpu / waiting.wall, Goal::kAtMost, 0.01);
    Add("CPU of the whole process / wall", Time(waiting.processCpu), Time(waiting.wall) + " wall",
        waiting.processCpu / waiting.wall);
    Add("wall / (5 time-outs + 550 ms break)", Time(waiting.wall), Time(expected),
        waiting.wall / expected);
}

// 5. The frame routines on their own.
void Micro(Env &env, const Setup &setup) {
#if defined(VIDID_BENCH_MICRO)
    const std::vector<std::uint8_t> body =
        MemoryFrameBody(env.model, static_cast<std::uint16_t>(kDbStart + 2U * kWord), kBlockWords);
    const std::vector<MicroResult> results = RunMicro(body, setup.plan.microSeconds);
    Heading("Frame routines (Google Benchmark), 255-word frame body of " +
            std::to_string(body.size()) + " bytes; ratio: CPU / line time of the frame");
    for (const MicroResult &result : results) {
        const double line = 12.0 * result.lineBytes / kBaud;
        Add(result.name + " (" + std::to_string(result.lineBytes) + " B)",
            Number("%.0f ns", result.cpuNs), Time(line) + " line")
            .ratioText = Number("%.1e", result.cpuNs * 1e-9 / line);
    }
#else
    static_cast<void>(env);
    static_cast<void>(setup);
    Heading("Frame routines: not built (Google Benchmark was not found)");
#endif
}

// 6. The Modbus TCP gateway on the paced line (gateway.cpp).
void Gateway(Env &env, const Setup &setup) {
    GatewayRows(env, setup.library, kBaud, setup.plan.gatewayReads);
}

// 6b. The Sparkplug B edge node: a change in the controller to the DDATA at a
// subscriber, one node and eight on one broker (mqtt.cpp).
void Mqtt(Env &env, const Setup &setup) {
    MqttRows(env, setup.library, kBaud, setup.plan.mqtt);
}

void AdapterRows(const std::string &what, const std::vector<std::uint32_t> &latenciesMs,
                 const std::vector<PacedMeasured> &runs, const LineBytes &ideal) {
    const double character = kLine.Bits() / static_cast<double>(kBaud);
    const Summary &plainIdle = runs[0].idle;
    const Summary &plainSteady = runs[0].backToBack;
    const double idle = IdleBound(ideal, character);
    Add(what + " idle, no adapter, median", Time(plainIdle.median), Time(idle) + " bound",
        Ratio(plainIdle.median, idle));
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const std::string timer = what + " timer " + std::to_string(latenciesMs[i]) + " ms, ";
        Add(timer + "idle median", Time(runs[i].idle.median), Time(plainIdle.median) + " none",
            Ratio(runs[i].idle.median, plainIdle.median));
        Add(timer + "idle p99", Time(runs[i].idle.p99), Time(plainIdle.p99) + " none",
            Ratio(runs[i].idle.p99, plainIdle.p99));
        Add(timer + "back to back median", Time(runs[i].backToBack.median),
            Time(plainSteady.median) + " none",
            Ratio(runs[i].backToBack.median, plainSteady.median));
    }
    // The adapter holds bytes back; it must neither lose nor add any.
    const bool same = std::all_of(runs.begin(), runs.end(), [&](const PacedMeasured &run) {
        return run.perOp.toController == ideal.toController &&
               run.perOp.fromController == ideal.fromController;
    });
    Check(what + " bytes out/in, every line",
          same ? std::to_string(ideal.toController) + "/" + std::to_string(ideal.fromController)
               : "differ",
          std::to_string(ideal.toController) + "/" + std::to_string(ideal.fromController) +
              " tables",
          same);
}

// 7. The paced line behind USB serial adapters of three latency timers,
// against the same line without one.
void UsbAdapters(Env &env, const Setup &setup) {
    const Plan &plan = setup.plan;
    const std::vector<std::uint32_t> latencies = {0, 16, 4, 1};
    const auto single =
        CompareAdapters(env, latencies, true, kBaud, plan.usbSingleRounds, kBackToBack);
    const auto block =
        CompareAdapters(env, latencies, false, kBaud, plan.usbBlockRounds, kBackToBack);
    Heading("USB adapter at the driver's end of the paced line, " + std::to_string(kBaud) +
            " baud " + sim::FormatName(kLine) + ": bytes for the driver handed over when " +
            std::to_string(sim::kFtdiBufferBytes) +
            " are in or the latency timer has run out since the first (each line, the driver: "
            "SingleReads " + PacedReads(plan.usbSingleRounds) + ", BlockReads " +
            PacedReads(plan.usbBlockRounds) + "; none: the same line without an adapter)");
    AdapterRows("SingleRead", latencies, single, ReadBytes(env.model, kDb, kWord, 1));
    AdapterRows("BlockRead 255", latencies, block, ReadBytes(env.model, kDb, kWord, kBlockWords));
}

// 8. Scan classes: a plant's cycle on the paced line (scan.cpp). Last: its
// hosts of the driver take over the driver's messages from the rig's.
void Scans(Env &env, const Setup &setup) {
    ScanRows(env, setup.library, kBaud, setup.plan.scan);
}

std::string Machine() {
    utsname name{};
    ::uname(&name);
    return std::to_string(std::thread::hardware_concurrency()) + " CPUs, Linux " + name.release;
}

int Run(const Plan &plan, const std::string &libraryPath, const std::set<std::string> &only) {
    const double begun = WallSeconds();
    StartWatchdog();
    Env env;
    env.warmup = plan.warmup;
    env.model = Model();
    env.single = env.model.Word(static_cast<std::uint16_t>(kDbStart + 2U * kWord));
    for (std::uint16_t i = 0; i < kBlockWords; ++i) {
        env.block.push_back(env.model.Word(static_cast<std::uint16_t>(kDbStart + 2U * (kWord + i))));
    }

    // A fresh working directory: short port names, and no initialisation file.
    const host::WorkingFolder folder("vidid-bench");
    if (!folder.Ok()) Fail("cannot create a working directory");
    env.directory = folder.path();

    std::string error;
    if (!env.driver.Load(libraryPath, error)) Fail(error);

    Setup setup{plan, false, false, Client::kRaw, libraryPath};
    setup.realtime = RealtimeGranted();
    setup.refusable = setup.realtime && RealtimeRefusable();
    // The raw client runs at the policy the driver gets, so that the two
    // differ in what they do and nothing else.
    setup.raw = setup.realtime ? Client::kRawRealtime : Client::kRaw;

    std::printf("VIDID bench, %s run: %s\n", plan.name, Machine().c_str());
    std::printf("driver %s; its real-time raise during reads is %s here\n", libraryPath.c_str(),
                setup.realtime ? "granted (SCHED_FIFO)" : "refused");
    if (!kReleaseBuild) {
        std::printf("a debug or sanitizer build: its figures are not the product's\n");
    }
    std::fflush(stdout);

    using Section = void (*)(Env &, const Setup &);
    const Section sections[] = {RoundTrips, Paced, Scale,       Waits, Micro,
                                Gateway,    Mqtt,  UsbAdapters, Scans};
    for (std::size_t i = 0; i < std::size(sections); ++i) {
        if (only.empty() || only.contains(kSections[i])) sections[i](env, setup);
    }

    const std::size_t missed = Print();
    std::printf("\n%zu failed operations; %zu figures missed; run took %.0f s\n", env.failures,
                missed, WallSeconds() - begun);

    return env.failures == 0 ? 0 : 1;
}

int Usage(int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: vidid_bench [--quick | --full] [--only SECTION]... [--library PATH]\n"
                 "  --quick    a run of about a minute; --full (the default) for the figures\n"
                 "  --only     roundtrip, paced, scale, waiting, micro, gateway, mqtt, usb or\n"
                 "             scan (repeatable)\n"
                 "  --library  the driver to load (default: the build's libvidid.so)\n");
    return code;
}

}  // namespace
}  // namespace vidid::bench

int main(int argc, char **argv) {
    using namespace vidid::bench;
    const Plan *plan = &kFull;
    std::string library = VIDID_LIBRARY_PATH;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            plan = &kQuick;
        } else if (arg == "--full") {
            plan = &kFull;
        } else if (arg == "--library" && i + 1 < argc) {
            library = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--only" && i + 1 < argc) {
            const std::string section = argv[++i];
            if (std::find(std::begin(kSections), std::end(kSections), section) ==
                std::end(kSections)) {
                return Usage(2);
            }
            only.insert(section);
        } else {
            return Usage(arg == "--help" ? 0 : 2);
        }
    }
    return Run(*plan, library, only);
}
