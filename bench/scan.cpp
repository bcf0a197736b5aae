// SPDX-License-Identifier: MIT
#include "scan.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "driver/host.h"
#include "gateway/line.h"
#include "gateway/load.h"
#include "gateway/plan.h"
#include "gateway/queue.h"
#include "gateway/scan.h"
#include "measure.h"
#include "plant/plant.h"
#include "table.h"

namespace vidid::bench {
namespace {

namespace gw = cli::gateway;

constexpr std::uint32_t kTimeout = 100;      // 1 s a receive: a lost reply fails, never hangs
constexpr std::uint32_t kSilentTimeout = 4;  // the default 40 ms

// Clusters of ten one-word tags in each DB, the gaps between them in words:
// joined below 43 words, read apart from 43 on.
struct DbLayout {
    std::uint8_t db;
    std::uint16_t start;
    std::uint32_t cluster;
    std::vector<std::uint32_t> gaps;
};

std::vector<DbLayout> Layouts() {
    return {
        {10, 0x1000, 10, {5, 10, 15, 20}},                   // one read of 100 words
        {11, 0x2000, 10, {30, 30, 30, 30}},                  // one read of 170 words
        {12, 0x3000, 10, {10, 60, 10, 10}},                  // two reads: 20 words, then 30
        {13, 0x4000, 1, std::vector<std::uint32_t>(49, 1)},  // every other word, one read
    };
}

cli::plant::Plant ScanPlant() {
    cli::plant::Plant plant;
    plant.lines.resize(1);
    // 1 ms: each cycle is due as soon as the one before ends.
    plant.scans = {{"bench", std::chrono::milliseconds(1), {}}};
    for (const DbLayout &layout : Layouts()) {
        std::uint32_t word = 0;
        for (std::size_t c = 0; c <= layout.gaps.size(); ++c) {
            for (std::uint32_t k = 0; k < layout.cluster; ++k, ++word) {
                cli::plant::Tag tag;
                tag.name = "db" + std::to_string(layout.db) + ".w" + std::to_string(word);
                tag.address = {layout.db, word, -1};
                plant.tags.push_back(tag);
            }
            if (c < layout.gaps.size()) word += layout.gaps[c];
        }
    }
    return plant;
}

sim::Controller ScanModel(const Env &env, bool silent) {
    sim::Controller model = env.model;
    for (const DbLayout &layout : Layouts()) model.DefineDb(layout.db, layout.start);
    if (silent) model.faults().FailFirst(1U << 30);
    return model;
}

// A line of the gateway on its own paced pty: the driver's host, the line and
// the plant's scanner.
struct ScanLine {
    ScanLine(Env &env, const std::string &library, const cli::plant::Plant &plant,
             std::uint32_t baud, const std::string &name, bool silent) {
        server = Serve(ScanModel(env, silent), baud, (env.directory / name).string(), false);
        std::string error;
        if (!host.Start(library, error)) Fail(error);
        settings.port = settings.given = "./" + name;
        settings.timeout = silent ? kSilentTimeout : kTimeout;
        settings.line = {static_cast<std::uint16_t>(baud), 8, 2, 2};
        line = std::make_unique<gw::Line>(host, gw::Policy{}, counts, [](const std::string &) {});
        line->Start(settings, gw::Clock::now());
        if (!silent && line->state() != gw::Line::State::kUp) Fail("cannot open " + name);
        scanner = std::make_unique<gw::Scanner>(
            plant, 0, gw::Scanner::TimingOf(settings, 0), [](const std::string &) {},
            gw::Clock::now());
    }
    // One whole cycle, from its first read to the end of its last, in seconds.
    double Cycle() {
        const auto now = [] { return gw::Clock::now(); };
        while (*scanner->NextDue() > now())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const double start = WallSeconds();
        scanner->Step(*line, now);
        while (scanner->Cycling()) scanner->Step(*line, now);
        return WallSeconds() - start;
    }
    std::vector<double> Cycles(std::size_t count) {
        std::vector<double> cycles;
        for (std::size_t i = 0; i < count; ++i) cycles.push_back(Cycle());
        return cycles;
    }

    std::unique_ptr<sim::PtyServer> server;
    cli::Host host;
    cli::ChannelSettings settings;
    gw::Counts counts;
    std::unique_ptr<gw::Line> line;
    std::unique_ptr<gw::Scanner> scanner;
};

// The cycle's reads by the driver alone, each after the line fell idle: the
// sum of their times.
double GroupedAlone(ScanLine &line, const std::vector<gw::PlannedRead> &reads, Env &env) {
    double total = 0.0;
    for (const gw::PlannedRead &read : reads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::uint16_t> words;
        const double start = WallSeconds();
        const cli::Address address{read.db, read.first, -1};
        if (line.host.BlockRead(address, static_cast<std::int32_t>(read.count), words) !=
            NUV_DONE) {
            ++env.failures;
        }
        total += WallSeconds() - start;
    }
    return total;
}

// One SingleRead each for some of the tags, back to back, scaled to all.
double PerTag(ScanLine &line, const cli::plant::Plant &plant, std::size_t tags, Env &env) {
    const std::size_t step = plant.tags.size() / std::max<std::size_t>(tags, 1);
    std::size_t read = 0;
    const double start = WallSeconds();
    for (std::size_t i = 0; i < plant.tags.size() && read < tags; i += step, ++read) {
        std::uint16_t value = 0;
        const cli::Address &address = plant.tags[i].address;
        if (line.host.SingleRead({address.db, address.word, -1}, value) != NUV_DONE) ++env.failures;
    }
    const double took = WallSeconds() - start;
    return took * static_cast<double>(plant.tags.size()) / static_cast<double>(read);
}

// Every tag read good, with the word the model holds (stale by now, at a
// period of 1 ms).
bool AllGood(ScanLine &line, const cli::plant::Plant &plant, const sim::Controller &model) {
    const std::vector<gw::ScannedTag> tags = line.scanner->Snapshot(gw::Clock::now());
    if (tags.size() != plant.tags.size()) return false;
    for (const gw::ScannedTag &scanned : tags) {
        const cli::Address &address = plant.tags[scanned.tag].address;
        const std::uint16_t start = *model.DbStart(static_cast<std::uint8_t>(address.db));
        const auto word = static_cast<std::int16_t>(
            model.Word(static_cast<std::uint16_t>(start + 2 * address.word)));
        if (scanned.reading.quality == cli::plant::Quality::kBad || !scanned.reading.value ||
            scanned.reading.value->number != word) {
            return false;
        }
    }
    return true;
}

double Median(std::vector<double> values) { return Quantile(std::move(values), 0.5); }

// Two lines measured while a third, whose controller never answers, scans on
// its own thread through the line loop (lost, reopened, lost again).
std::vector<double> BesideASilentLine(std::vector<std::unique_ptr<ScanLine>> &lines,
                                      std::size_t cycles) {
    ScanLine &silent = *lines.back();
    gw::Queue queue;
    gw::Load load(gw::Clock::now());
    std::thread silentThread([&] {
        gw::LineLoop(
            *silent.line, queue, load, [] { return gw::Clock::now(); }, silent.scanner.get());
    });
    std::vector<double> medians(lines.size() - 1, 0.0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        threads.emplace_back([&, i] { medians[i] = Median(lines[i]->Cycles(cycles)); });
    }
    for (std::thread &thread : threads) thread.join();
    queue.Stop();
    silentThread.join();
    return medians;
}

}  // namespace

void ScanRows(Env &env, const std::string &libraryPath, std::uint32_t baud, const ScanPlan &plan) {
    const cli::plant::Plant plant = ScanPlant();
    std::vector<std::unique_ptr<ScanLine>> lines;
    for (const char *name : {"scan1", "scan2", "scan3"}) {
        const bool silent = lines.size() == 2;
        lines.push_back(std::make_unique<ScanLine>(env, libraryPath, plant, baud, name, silent));
    }
    ScanLine &first = *lines[0];
    first.Cycle();  // the line settles; the reads are planned
    const std::vector<gw::PlannedRead> reads = first.scanner->CycleReads();
    const std::uint64_t operations = first.counts.lineOperations.load();
    const double cycle = Median(first.Cycles(plan.cycles));
    const bool counted =
        first.counts.lineOperations.load() - operations == plan.cycles * reads.size();
    const bool good = AllGood(first, plant, ScanModel(env, false));
    const double grouped = GroupedAlone(first, reads, env);
    const double perTag = PerTag(first, plant, plan.perTagTags, env);
    double planned = 0.0;
    for (const gw::PlannedRead &read : reads) {
        planned +=
            gw::ReadCost::Seconds(read.db, read.count, first.scanner->TimingOf(first.settings, 0));
    }
    std::vector<double> alone = {cycle, Median(lines[1]->Cycles(plan.cycles))};
    const std::vector<double> beside = BesideASilentLine(lines, plan.cycles);

    Heading("Scan classes: " + std::to_string(plant.tags.size()) +
            " one-word tags in 4 DBs with "
            "gaps, paced " +
            std::to_string(baud) + " baud 8E2 (" + std::to_string(plan.cycles) + " cycles of " +
            std::to_string(reads.size()) + " reads; per tag: " + std::to_string(plan.perTagTags) +
            " SingleReads, scaled to " + std::to_string(plant.tags.size()) + ")");
    Add("scan cycle median / its reads alone", Time(cycle), Time(grouped) + " grouped",
        Ratio(cycle, grouped), Goal::kAtMost, 1.05);
    Add("its reads alone / planned line time", Time(grouped), Time(planned) + " planned",
        Ratio(grouped, planned));
    Add("one SingleRead per tag / scan cycle", Time(perTag), Time(cycle) + " cycle",
        Ratio(perTag, cycle), Goal::kAtLeast, 10.0);
    Check("reads per cycle, line operations", counted ? std::to_string(reads.size()) : "differ",
          std::to_string(reads.size()) + " planned", counted);
    Check("every tag good with the model's word", good ? "yes" : "no", "all", good);
    for (std::size_t i = 0; i < beside.size(); ++i) {
        Add("line " + std::to_string(i + 1) + " beside a silent line / alone", Time(beside[i]),
            Time(alone[i]) + " alone", Ratio(beside[i], alone[i]), Goal::kAtMost, 1.05);
    }
}

}  // namespace vidid::bench
