// SPDX-License-Identifier: MIT
// A scan cycle through the driver on a simulated controller: the reads the
// controller counts are the reads planned, on both sides of the gap where
// joining two reads just pays, and each tag gets its own words.
#include <gtest/gtest.h>


#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/host.h"
#include "gateway/line.h"
#include "gateway/scan.h"
#include "host/working_folder.h"
#include "plant/plant.h"
#include "sim/controller.h"
#include "sim/pty_server.h"

namespace {

using vidid::cli::gateway::Clock;
using vidid::cli::gateway::Counts;
using vidid::cli::gateway::Line;
using vidid::cli::gateway::Scanner;
using vidid::cli::plant::Quality;

constexpr std::uint16_t kDb5 = 0x0200;
constexpr std::uint16_t kDb9 = 0x0800;

struct GapCase {
    const char *name;
    std::uint32_t gap;      // words between the two tags of DB 5
    std::uint32_t dbReads;  // reads the controller must count
};

vidid::cli::plant::Tag TagAt(std::uint32_t db, std::uint32_t word, vidid::cli::plant::Type type) {
    vidid::cli::plant::Tag tag;
    tag.name = "t" + std::to_string(db) + "." + std::to_string(word);
    tag.address = {db, word, -1};
    tag.format.type = type;
    return tag;
}

TEST(ScanOnSimulator, TheControllerCountsTheReadsPlannedOnBothSidesOfTheJoiningGap) {
    vidid::host::WorkingFolder folder("vidid-scan");
    ASSERT_TRUE(folder.Ok());
    // 42 words between two tags: one read costs less than two; 43: two reads.
    for (const GapCase &c : {GapCase{"gap of 42", 42, 1}, GapCase{"gap of 43", 43, 2}}) {
        // DB 5: a two-word tag at 0, a word after the gap; DB 9: one word.
        vidid::cli::plant::Plant plant;
        plant.lines.resize(1);
        plant.scans = {{"default", std::chrono::milliseconds(1000), {}}};
        const std::uint32_t second = 2 + c.gap;
        plant.tags = {TagAt(5, 0, vidid::cli::plant::Type::kInt32),
                      TagAt(5, second, vidid::cli::plant::Type::kKF),
                      TagAt(9, 3, vidid::cli::plant::Type::kKH)};

        vidid::sim::Controller controller;
        controller.DefineDb(5, kDb5);
        controller.DefineDb(9, kDb9);
        controller.SetWord(kDb5, 0x0001);
        controller.SetWord(kDb5 + 2, 0x0002);
        controller.SetWord(static_cast<std::uint16_t>(kDb5 + 2 * second), 0xFFFE);
        controller.SetWord(kDb9 + 6, 0x1010);  // DLE bytes travel doubled
        auto server = std::make_unique<vidid::sim::PtyServer>(std::move(controller));
        std::string error;
        ASSERT_TRUE(server->Start(error)) << error;
        ASSERT_TRUE(folder.Link("scan", server->SlavePath()));

        vidid::cli::Host host;
        ASSERT_TRUE(host.Start(VIDID_LIBRARY_PATH, error)) << error;
        Counts counts;
        std::vector<std::string> said;
        const auto say = [&](const std::string &text) { said.push_back(text); };
        Line line(host, {}, counts, say);
        vidid::cli::ChannelSettings settings;
        settings.port = settings.given = "./scan";
        settings.timeout = 100;  // 1 s: generous, the simulator answers at once
        settings.line = {9600, 8, 2, 2};
        settings.channel = 1;
        const auto now = [] { return Clock::now(); };
        line.Start(settings, now());
        ASSERT_EQ(line.state(), Line::State::kUp)
            << c.name << ": " << (said.empty() ? "" : said[0]);
        Scanner scanner(plant, 0, Scanner::TimingOf(settings, 0), say, now());

        ASSERT_TRUE(scanner.Step(line, now)) << c.name;
        while (scanner.Cycling()) scanner.Step(line, now);

        const std::size_t planned = scanner.CycleReads().size();
        EXPECT_EQ(planned, c.dbReads + 1) << c.name << ": DB 9 is a read of its own";
        // The controller counts a dialogue once the driver's last acknowledgement
        // came, which may be just after the driver's call returned.
        const auto counted = [&] {
            return server->WithController([](vidid::sim::Controller &model) {
                return std::pair{model.counters().dbQueries, model.counters().reads};
            });
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (counted().second < planned && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto [queries, reads] = counted();
        EXPECT_EQ(reads, planned) << c.name << ": memory reads the controller served";
        EXPECT_EQ(queries, planned) << c.name << ": a DB address query each";
        EXPECT_EQ(counts.lineOperations.load(), planned) << c.name;

        const std::vector<vidid::cli::gateway::ScannedTag> tags = scanner.Snapshot(now());
        ASSERT_EQ(tags.size(), 3U);
        const double expected[] = {65538.0, -2.0, 0x1010};
        for (std::size_t k = 0; k < tags.size(); ++k) {
            ASSERT_EQ(tags[k].reading.quality, Quality::kGood)
                << c.name << " tag " << k << ": " << tags[k].reading.why << " "
                << tags[k].reading.reason;
            EXPECT_EQ(tags[k].reading.value->number, expected[k]) << c.name << " tag " << k;
        }
        line.Close();
        server->Stop();
    }
}

}  // namespace
