// SPDX-License-Identifier: MIT
// What operations teams read of the gateway: the metrics in Prometheus's text
// format (checked by promtool where it is installed, as CI has it), and the
// watchdog's view of the line threads in virtual time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <httplib.h>

#include "operations/metrics.h"
#include "operations/status_server.h"
#include "operations/watchdog.h"
#include "os/service_notify.h"

namespace {

using namespace vidid::cli::operations;
using std::chrono::milliseconds;

// A line's counter, gauge and histogram, rendered.
std::string Sample() {
    Registry registry;
    const Labels line = {{"line", "press \"A\""}, {"port", "ttyUSB0"}};
    Labels done = line;
    done.emplace_back("result", "done");
    registry.CounterOf("vidid_line_operations_total", "Operations on the line.", done).Add(3);
    registry.GaugeOf("vidid_line_busy_ratio", "Share of time the line was busy.", line).Set(0.25);
    Histogram &times = registry.HistogramOf("vidid_line_operation_seconds",
                                            "Time of one operation.", line, LineSecondsBuckets());
    for (const double seconds : {0.02, 0.05, 0.07, 3.0, 45.0}) times.Observe(seconds);
    return registry.Render();
}

TEST(Metrics, RenderTheTextFormatWithEscapedLabelsAndCumulativeBuckets) {
    const std::string text = Sample();
    for (const char *line : {
             "# TYPE vidid_line_operations_total counter\n",
             "vidid_line_operations_total{line=\"press \\\"A\\\"\",port=\"ttyUSB0\",result=\"done\"} 3\n",
             "vidid_line_busy_ratio{line=\"press \\\"A\\\"\",port=\"ttyUSB0\"} 0.25\n",
             // 0.05 is in the 0.05 bucket: a bucket counts what is at most its bound.
             "vidid_line_operation_seconds_bucket{line=\"press \\\"A\\\"\",port=\"ttyUSB0\",le=\"0.05\"} 2\n",
             "vidid_line_operation_seconds_bucket{line=\"press \\\"A\\\"\",port=\"ttyUSB0\",le=\"0.1\"} 3\n",
             "vidid_line_operation_seconds_bucket{line=\"press \\\"A\\\"\",port=\"ttyUSB0\",le=\"5\"} 4\n",
             "vidid_line_operation_seconds_bucket{line=\"press \\\"A\\\"\",port=\"ttyUSB0\",le=\"30\"} 4\n",
             "vidid_line_operation_seconds_bucket{line=\"press \\\"A\\\"\",port=\"ttyUSB0\",le=\"+Inf\"} 5\n",
             "vidid_line_operation_seconds_count{line=\"press \\\"A\\\"\",port=\"ttyUSB0\"} 5\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "in:\n" << text;
    }
}

TEST(Metrics, PromtoolTakesTheRenderedText) {
    const char *promtool = "/usr/bin/promtool";
    if (std::ifstream(promtool).fail()) GTEST_SKIP() << "no " << promtool << " (Debian's prometheus)";
    const std::string path = ::testing::TempDir() + "vidid-metrics.txt";
    std::ofstream(path) << Sample();
    const std::string command = std::string(promtool) + " check metrics < " + path + " 2>&1";
    FILE *run = ::popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, run) != nullptr) said += buffer;
    EXPECT_EQ(::pclose(run), 0) << said;
    EXPECT_EQ(said, "") << "promtool's remarks";
}

TEST(Metrics, ConcurrentChangesAreAllCounted) {
    Registry registry;
    Counter &counter = registry.CounterOf("vidid_test_total", "Test.", {});
    Histogram &times = registry.HistogramOf("vidid_test_seconds", "Test.", {}, LineSecondsBuckets());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                counter.Add();
                times.Observe(0.01);
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(counter.Value(), 40000U);
    const Histogram::Snapshot shot = times.Take();
    EXPECT_EQ(shot.count, 40000U);
    EXPECT_NEAR(shot.sum, 400.0, 1e-6);
}

TEST(Watchdog, ALineThatShowsNoProgressForLongerThanItsWorstCallIsStuck) {
    Progress progress;
    const Clock::time_point start{std::chrono::hours(1)};
    const std::size_t fast = progress.AddLine("fast", milliseconds(2000), start);
    const std::size_t slow = progress.AddLine("slow", milliseconds(20000), start);
    // Idle lines mark once a second.
    for (int second = 1; second <= 10; ++second) {
        progress.Mark(fast, start + std::chrono::seconds(second));
        progress.Mark(slow, start + std::chrono::seconds(second));
    }
    EXPECT_TRUE(progress.Stuck(start + std::chrono::seconds(10)).empty());
    // Then both are held in a call: each is stuck once its allowance is over.
    const Clock::time_point held = start + std::chrono::seconds(10);
    EXPECT_TRUE(progress.Stuck(held + milliseconds(3000)).empty()) << "2 s call + 1 s idle mark";
    EXPECT_EQ(progress.Stuck(held + milliseconds(3001)), std::vector<std::string>{"fast"});
    EXPECT_EQ(progress.Stuck(held + milliseconds(21001)),
              (std::vector<std::string>{"fast", "slow"}));
    progress.Mark(fast, held + milliseconds(21001));
    EXPECT_EQ(progress.Stuck(held + milliseconds(21001)), std::vector<std::string>{"slow"});
}

TEST(Watchdog, TheWorstOperationFollowsTheLinesSettings) {
    vidid::cli::ChannelSettings defaults;
    defaults.timeout = 4;
    defaults.line = {9600, 8, 2, 2};
    const milliseconds base = WorstCaseOperation(defaults, 0, 1);
    // About the 19 s of a bit write at the defaults (docs/configuration.md).
    EXPECT_GE(base.count(), 15000);
    EXPECT_LE(base.count(), 25000);
    vidid::cli::ChannelSettings slower = defaults;
    slower.timeout = 0;  // 0 counts as 4
    EXPECT_EQ(WorstCaseOperation(slower, 0, 1), base);
    slower.timeout = 100;
    EXPECT_GT(WorstCaseOperation(slower, 0, 1), base * 20);
    EXPECT_GT(WorstCaseOperation(defaults, 5, 1), base) << "the gap before every piece";
    EXPECT_GT(WorstCaseOperation(defaults, 0, 255), base * 10) << "a block of 255 words";
    EXPECT_EQ(WorstCaseOperation(defaults, 5000, 1), WorstCaseOperation(defaults, 1000, 1))
        << "the driver clamps the gap";
}

TEST(StatusServer, AnswersMetricsAndHealthFromWhatTheLinesRecorded) {
    std::vector<LineHealth> lines = {{"press", "up"}, {"oven", "up"}};
    StatusServer server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, [] { return std::string("vidid_up 1\n"); },
                             [&lines] { return lines; }, error))
        << error;
    httplib::Client client("127.0.0.1", server.Port());
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics) << "no answer on port " << server.Port();
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->body, "vidid_up 1\n");
    EXPECT_EQ(metrics->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0U);
    const auto up = client.Get("/health");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 200);
    EXPECT_EQ(up->body, "{\"status\":\"up\",\"lines\":2}\n");
    lines[1].state = "lost";
    const auto down = client.Get("/health");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 503);
    EXPECT_EQ(down->body, "{\"status\":\"down\",\"down\":[{\"line\":\"oven\",\"state\":\"lost\"}]}\n");
    EXPECT_EQ(client.Get("/other")->status, 404);
    server.Stop();
}

// The manager's side of the notify protocol: a datagram socket of our own.
TEST(ServiceNotify, ReachesTheManagersSocketAndIsSilentWithoutOne) {
    const std::string path = ::testing::TempDir() + "vidid-notify-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(manager, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(manager, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_TRUE(vidid::cli::NotifyServiceManager("READY=1"));
    EXPECT_EQ(vidid::cli::WatchdogInterval().count(), 0);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_TRUE(vidid::cli::NotifyServiceManager("READY=1\nSTATUS=2 lines up"));
    char got[256] = {};
    const ssize_t length = ::recv(manager, got, sizeof got - 1, MSG_DONTWAIT);
    EXPECT_EQ(std::string(got, length > 0 ? static_cast<std::size_t>(length) : 0U),
              "READY=1\nSTATUS=2 lines up");
    ::unsetenv("NOTIFY_SOCKET");
    ::close(manager);
    ::unlink(path.c_str());
}

}  // namespace
