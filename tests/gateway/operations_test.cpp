// SPDX-License-Identifier: MIT
// What operations teams read of the gateway: the metrics in Prometheus's text
// format (checked by promtool where it is installed, as CI has it), and the
// watchdog's view of the line threads in virtual time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <future>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <httplib.h>

#include "gateway/queue.h"
#include "operations/gateway_metrics.h"
#include "operations/metrics.h"
#include "operations/status_server.h"
#include "operations/watchdog.h"
#include "os/service_notify.h"
#include "virtual_line.h"

namespace {

using namespace vidid::cli::operations;

// The node's links, as the edge node names them.
constexpr std::string_view kLinks[] = {"down", "connecting", "subscribing", "waiting_for_host",
                                       "live"};
using std::chrono::milliseconds;
using vidid::cli::Cause;
using vidid::cli::gateway::Job;
using vidid::cli::gateway::Load;
using vidid::cli::gateway::Queue;
using vidid::cli::gateway::LineRequest;
using vidid::gateway_test::ReadOf;
using vidid::gateway_test::VirtualLine;
namespace modbus = vidid::cli::gateway::modbus;

// A line's counter, gauge and histogram, rendered.
std::string Sample() {
    Registry registry;
    // The quotes in the line's name are there on purpose: the text format needs a backslash before
    // them, and a plain name would not test that.
    const Labels line = {{"line", "press \"A\""}, {"port", "ttyUSB0"}};
    // The counter has one label more than the gauge and the histogram, so it gets its own copy and
    // the shared set stays as it is.
    Labels done = line;
    done.emplace_back("result", "done");
    registry.CounterOf("vidid_line_operations_total", "Operations on the line.", done).Add(3);
    registry.GaugeOf("vidid_line_busy_ratio", "Share of time the line was busy.", line).Set(0.25);
    Histogram &times = registry.HistogramOf("vidid_line_operation_seconds",
                                            "Time of one operation.", line, LineSecondsBuckets());
    // The buckets are cumulative. Up to 0.05 there are two values, up to 0.1 three, and up to 5
    // four. The 45 is above the bound of 30, so it shows in +Inf and in the count alone.
    for (const double seconds : {0.02, 0.05, 0.07, 3.0, 45.0}) times.Observe(seconds);
    return registry.Render();
}

TEST(Metrics, RenderTheTextFormatWithEscapedLabelsAndCumulativeBuckets) {
    const std::string text = Sample();
    // Each expected text ends with its newline, so a value is matched to its last digit: "2\n" is
    // not found in a line that ends in 25.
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

// The value of one series in the rendered text ("name{labels}"); NaN when absent.
double ValueOf(const std::string &text, const std::string &series) {
    // The newline in front ties the name to the start of a line, so a longer name that ends the
    // same way does not match. The space behind makes sure that the label set is complete.
    const std::size_t at = text.find("\n" + series + " ");
    // NaN equals nothing, not even itself, so a series that is absent fails every EXPECT_EQ on it,
    // also one that expects 0.
    if (at == std::string::npos) return std::nan("");
    // The 2 skips the newline and the space that were added to the series for the search. stod
    // then stops at the end of the line.
    return std::stod(text.substr(at + series.size() + 2));
}

// Every series of a line and of the Modbus server, after a little traffic.
std::string GatewaySample() {
    Registry registry;
    Progress progress;
    VirtualLine v;
    // AddLine gives the index under which this line marks its progress, and LineMetrics keeps it
    // for its later marks.
    LineMetrics line(registry, "press", "./line", progress,
                     progress.AddLine("press", milliseconds(1000), v.now), [&v] { return v.now; });
    // Watching begins before Start, so the opening of the port is counted too.
    v.line.Watch(line, [&v] { return v.now; });
    v.Start();
    // The first read fails and the second succeeds, so the text holds series for both results and
    // for a cause.
    v.channel.operations = {Cause::kNoAnswer};
    v.Read();
    v.Read();
    ModbusMetrics server(registry);
    server.Connection(modbus::ConnectionEvent::kOpened);
    server.Answered(3, modbus::kNoException);
    server.Answered(3, modbus::kTargetFailed);
    ScanMetrics scan(registry, "press", "./line", {"fast", "slow"});
    scan.Cycled("fast", milliseconds(120), false);
    MqttMetrics mqtt(registry, kLinks);
    // The fields are the link, the messages so far, the changes in the buffer, its limit, and the
    // changes dropped.
    mqtt.Sample({"live", 12, 3, 100, 0});
    return registry.Render();
}

// The sample's series and those of the gateway, each registry on its own.
TEST(Metrics, PromtoolTakesTheRenderedText) {
    const char *promtool = "/usr/bin/promtool";
    // The check needs a program that not every machine has. Without it the test is reported as
    // skipped, not as passed.
    if (std::ifstream(promtool).fail()) GTEST_SKIP() << "no " << promtool << " (Debian's prometheus)";
    for (const std::string &text : {Sample(), GatewaySample()}) {
        const std::string path = ::testing::TempDir() + "vidid-metrics.txt";
        // The stream is a temporary that ends with this statement, which flushes and closes the
        // file before promtool reads it.
        std::ofstream(path) << text;
        // popen hands back standard output alone, so the error output is joined to it. Otherwise
        // promtool's remarks would be lost to the test.
        const std::string command = std::string(promtool) + " check metrics < " + path + " 2>&1";
        FILE *run = ::popen(command.c_str(), "r");
        ASSERT_NE(run, nullptr);
        std::string said;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, run) != nullptr) said += buffer;
        // The output is read to its end before pclose, so the child cannot block on a full pipe
        // while this side waits for it to exit.
        EXPECT_EQ(::pclose(run), 0) << said;
        // An exit status of 0 is not enough: a remark that promtool prints without failing counts
        // as a failure here.
        EXPECT_EQ(said, "") << "promtool's remarks on:\n" << text;
    }
}

TEST(Metrics, ConcurrentChangesAreAllCounted) {
    Registry registry;
    // Both series are made before the threads start, so what is tested is many threads changing
    // one series, not many of them registering it.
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
    // The values are read after all threads have ended. Four threads of 10000 rounds make 40000,
    // and a single lost update would show.
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(counter.Value(), 40000U);
    const Histogram::Snapshot shot = times.Take();
    EXPECT_EQ(shot.count, 40000U);
    // 40000 values of 0.01 make 400, but 0.01 has no exact binary form, so the sum may be off by
    // rounding.
    EXPECT_NEAR(shot.sum, 400.0, 1e-6);
}

// A line's calls and states as its series show them, in virtual time: each
// read 100 ms on the scripted channel.
TEST(LineMetrics, CountTheLinesCallsByKindResultAndCauseAndFollowItsState) {
    Registry registry;
    Progress progress;
    VirtualLine v;
    v.channel.clock = &v.now;
    v.channel.operationTime = milliseconds(100);
    // 2000 ms is the longest call allowed to this line. The last two checks of the test depend on
    // it.
    const std::size_t index = progress.AddLine("press", milliseconds(2000), v.now);
    LineMetrics metrics(registry, "press", "./line", progress, index, [&v] { return v.now; });
    v.line.Watch(metrics, [&v] { return v.now; });
    // The label set is left open here. The helper below adds further labels, which must begin with
    // a comma, and then closes it.
    const std::string of = "{line=\"press\",port=\"./line\"";
    const auto value = [&](const std::string &name, const std::string &labels = "") {
        // The registry is rendered anew at each call, so every check sees the state at that
        // moment.
        return ValueOf(registry.Render(), name + of + labels + "}");
    };
    v.Start();
    // Start opened the port once, and that call was seen because the metrics were attached before
    // it.
    EXPECT_EQ(value("vidid_line_port_calls_total", ",call=\"open\",result=\"done\""), 1);
    EXPECT_EQ(value("vidid_line_last_good_read_timestamp_seconds"), 0) << "no read yet";

    // The scripted channel reports two retries and one line error for the next read, so the
    // attempts come to 1 + 2 = 3 while the operations count 1.
    v.channel.retries = 2;
    v.channel.lineErrors = 1;
    ASSERT_TRUE(v.Read().Done());
    // Set back to 0 so that the reads below report no retries or line errors of their own.
    v.channel.retries = 0;
    v.channel.lineErrors = 0;
    EXPECT_EQ(value("vidid_line_operations_total", ",kind=\"read\",result=\"done\""), 1);
    EXPECT_EQ(value("vidid_line_read_attempts_total"), 3) << "one read, two retries";
    EXPECT_EQ(value("vidid_line_errors_total"), 1);
    EXPECT_GT(value("vidid_line_last_good_read_timestamp_seconds"), 1.6e9) << "Unix time";
    // The read took exactly 100 ms: above the bound of 0.05, and equal to the bound of 0.1, which
    // includes it.
    EXPECT_EQ(value("vidid_line_operation_seconds_bucket", ",kind=\"read\",le=\"0.05\""), 0);
    EXPECT_EQ(value("vidid_line_operation_seconds_bucket", ",kind=\"read\",le=\"0.1\""), 1);

    // Three failures lose the line; its close is counted, its state follows.
    v.channel.operations = {Cause::kNoAnswer, Cause::kNoAnswer, Cause::kWrongReply};
    // Two causes are mixed on purpose. Three failures in a row lose the line whatever their causes
    // are, while the metrics keep the causes apart as 2 and 1.
    for (int i = 0; i < 3; ++i) v.Read(5 * 256 + static_cast<std::uint32_t>(i));
    EXPECT_EQ(value("vidid_line_operations_total", ",kind=\"read\",result=\"failed\""), 3);
    EXPECT_EQ(value("vidid_line_failures_total", ",cause=\"no_answer\""), 2);
    EXPECT_EQ(value("vidid_line_failures_total", ",cause=\"wrong_reply\""), 1);
    EXPECT_EQ(value("vidid_line_port_calls_total", ",call=\"close\",result=\"done\""), 1);
    // Each state has a series of its own. The current one is 1 and the one just left goes back to
    // 0, so both sides of a change are checked.
    EXPECT_EQ(value("vidid_line_state", ",state=\"lost\""), 1);
    EXPECT_EQ(value("vidid_line_state", ",state=\"up\""), 0);
    EXPECT_EQ(metrics.Health().state, "lost");
    // The request is answered with kPortClosed without going to the driver, so the count of failed
    // reads must stay at 3.
    EXPECT_EQ(v.Read().cause, Cause::kPortClosed);
    EXPECT_EQ(value("vidid_line_operations_total", ",kind=\"read\",result=\"failed\""), 3)
        << "a lost line's answer is no operation";

    // The reopen succeeds because no failure is scripted for it, and it leaves the line on trial
    // until an operation has run.
    v.WaitAndReopen();
    EXPECT_EQ(value("vidid_line_port_calls_total", ",call=\"reopen\",result=\"done\""), 1);
    EXPECT_EQ(metrics.Health().state, "trial");
    v.channel.operations = {Cause::kNoSuchDb};
    LineRequest write;
    write.kind = LineRequest::Kind::kWriteWords;
    write.word = 7 * 256;
    write.values = {1};
    // The write fails for its caller, so it counts under failed and under its cause. To the line's
    // state it is still an answer, which ends the trial with the line up. The two views differ on
    // purpose.
    EXPECT_EQ(v.line.Run(write, v.now).cause, Cause::kNoSuchDb);
    EXPECT_EQ(value("vidid_line_failures_total", ",cause=\"no_such_db\""), 1);
    EXPECT_EQ(value("vidid_line_operations_total", ",kind=\"write\",result=\"failed\""), 1);
    EXPECT_EQ(metrics.Health().state, "up") << "a missing DB is an answer";
    EXPECT_EQ(value("vidid_line_state", ",state=\"trial\""), 0);

    // Every call returned marks progress, on the line's clock.
    EXPECT_TRUE(progress.Stuck(v.now + milliseconds(3000)).empty());
    EXPECT_EQ(progress.Stuck(v.now + milliseconds(3001)), std::vector<std::string>{"press"});
}

// The loop's jobs: their waits in the queue and the time the line was busy.
TEST(LineMetrics, TellTheQueuesWaitsAndTheTimeTheLineWasBusy) {
    Registry registry;
    Progress progress;
    VirtualLine v;
    // The line starts before the clock is attached and before it is watched, so opening the port
    // takes no part in the times checked below.
    v.Start();
    v.channel.clock = &v.now;
    v.channel.operationTime = milliseconds(100);
    LineMetrics metrics(registry, "press", "./line", progress,
                        progress.AddLine("press", milliseconds(2000), v.now), [&v] { return v.now; });
    v.line.Watch(metrics, [&v] { return v.now; });
    Load load(v.now);
    Queue queue;
    std::deque<Job> jobs(4);
    std::vector<std::future<vidid::cli::gateway::LineOutcome>> outcomes;
    // All four jobs are queued at the same instant, before the loop runs, so each wait is the time
    // taken by the jobs in front of it.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].request = ReadOf(5 * 256 + static_cast<std::uint32_t>(i));
        jobs[i].queued = v.now;
        outcomes.push_back(jobs[i].outcome.get_future());
        ASSERT_TRUE(queue.Push(jobs[i]));
    }
    // The queue's length is real and the oldest wait is given by hand. 0.25 has an exact binary
    // form, so it can be compared with EXPECT_EQ.
    metrics.Sample(queue.Length(), milliseconds(250));
    const std::string of = "{line=\"press\",port=\"./line\"}";
    std::string text = registry.Render();
    EXPECT_EQ(ValueOf(text, "vidid_line_queue_length" + of), 4);
    EXPECT_EQ(ValueOf(text, "vidid_line_queue_oldest_wait_seconds" + of), 0.25);
    // While this thread runs it is the one that moves v.now. The test does not touch v again
    // before the join.
    std::thread lineThread([&] {
        vidid::cli::gateway::LineLoop(v.line, queue, load, [&v] { return v.now; });
    });
    for (auto &outcome : outcomes) EXPECT_TRUE(outcome.get().Done());
    // Stop comes after all four outcomes, so no job is cut off. The join follows before rendering,
    // so the loop has made its last record.
    queue.Stop();
    lineThread.join();
    text = registry.Render();
    // Four reads of 0.1 s make 0.4 s. The sum is compared with a tolerance because tenths are not
    // exact in binary.
    EXPECT_NEAR(ValueOf(text, "vidid_line_busy_seconds_total" + of), 0.4, 1e-9);
    EXPECT_EQ(ValueOf(text, "vidid_line_queue_wait_seconds_count" + of), 4);
    EXPECT_NEAR(ValueOf(text, "vidid_line_queue_wait_seconds_sum" + of), 0.6, 1e-9)
        << "waits of 0, 100, 200 and 300 ms";
}

// What the server tells of its answers and connections.
TEST(ModbusMetrics, CountAnswersByFunctionAndExceptionAndTheConnections) {
    Registry registry;
    ModbusMetrics metrics(registry);
    // A request PDU and the answers to it. An exception's answer starts with the function code
    // with bit 7 set, so 0x83 belongs to function 3, and the byte after it is the exception code.
    const std::uint8_t read[] = {3, 0, 0, 0, 1};
    const std::uint8_t values[] = {3, 2, 0x12, 0x34};
    const std::uint8_t noPath[] = {0x83, 0x0A};
    const std::uint8_t lacking[] = {7};
    const std::uint8_t illegal[] = {0x87, 0x01};
    modbus::TellAnswer(&metrics, read, values);
    modbus::TellAnswer(&metrics, read, values);
    // The refusal must be counted under function 3 with exception 0A, and not under the 0x83 that
    // its answer starts with.
    modbus::TellAnswer(&metrics, read, noPath);
    modbus::TellAnswer(&metrics, lacking, illegal);
    // Without an observer the call does nothing. If it were counted, the first check below would
    // find 3 and not 2.
    modbus::TellAnswer(nullptr, read, values);
    for (const auto event : {modbus::ConnectionEvent::kOpened, modbus::ConnectionEvent::kOpened,
                             modbus::ConnectionEvent::kDisplaced, modbus::ConnectionEvent::kClosed,
                             modbus::ConnectionEvent::kRefused}) {
        metrics.Connection(event);
    }
    const std::string text = registry.Render();
    EXPECT_EQ(ValueOf(text, "vidid_modbus_requests_total{function=\"3\",exception=\"none\"}"), 2);
    EXPECT_EQ(ValueOf(text, "vidid_modbus_requests_total{function=\"3\",exception=\"0A\"}"), 1);
    EXPECT_EQ(ValueOf(text, "vidid_modbus_requests_total{function=\"7\",exception=\"01\"}"), 1);
    // Two connections opened and one closed leave 1. The displaced one must not be taken off a
    // second time when it closes, and the refused one was not accepted, so it changes neither this
    // number nor the 2 accepted.
    EXPECT_EQ(ValueOf(text, "vidid_modbus_connections"), 1);
    EXPECT_EQ(ValueOf(text, "vidid_modbus_connections_accepted_total"), 2);
    EXPECT_EQ(ValueOf(text, "vidid_modbus_connections_refused_total"), 1);
    EXPECT_EQ(ValueOf(text, "vidid_modbus_connections_displaced_total"), 1);
}

TEST(ScanMetrics, CountEachClassesCyclesAndOverrunsAndTimeThem) {
    Registry registry;
    ScanMetrics metrics(registry, "press", "./line", {"fast", "slow"});
    // The flag tells whether the cycle overran. One of the two fast cycles did, and their times
    // add up to 0.12 + 0.3 = 0.42 s.
    metrics.Cycled("fast", milliseconds(120), false);
    metrics.Cycled("fast", milliseconds(300), true);
    metrics.Cycled("unknown", milliseconds(1), true);  // no class of the line: nothing
    const std::string text = registry.Render();
    const std::string fast = "{line=\"press\",port=\"./line\",class=\"fast\"}";
    const std::string slow = "{line=\"press\",port=\"./line\",class=\"slow\"}";
    EXPECT_EQ(ValueOf(text, "vidid_scan_cycles_total" + fast), 2);
    EXPECT_EQ(ValueOf(text, "vidid_scan_overruns_total" + fast), 1);
    EXPECT_NEAR(ValueOf(text, "vidid_scan_cycle_seconds_sum" + fast), 0.42, 1e-9);
    // The constructor makes the series of every class it is given. Otherwise the slow class would
    // be absent, ValueOf would return NaN and this check would fail.
    EXPECT_EQ(ValueOf(text, "vidid_scan_cycles_total" + slow), 0) << "a class shows before its first cycle";
}

TEST(MqttMetrics, FollowTheNodesLinkAndCountWhatItWroteAndDropped) {
    Registry registry;
    MqttMetrics metrics(registry, kLinks);
    // One link state is shown from the start, so a reader finds a valid state even before the node
    // has reported anything.
    EXPECT_EQ(ValueOf(registry.Render(), "vidid_mqtt_link{state=\"down\"}"), 1) << "before a sample";
    // The buffer's file says 7 were dropped before this process: not this process's.
    metrics.Sample({"live", 10, 0, 500, 7});
    // The dropped count is taken against the first sample: 9 - 7 = 2. The messages have no such
    // baseline and show the node's own total of 25. The buffer's changes and its limit are the
    // latest values.
    metrics.Sample({"down", 25, 40, 500, 9});
    const std::string text = registry.Render();
    // The link went from live to down between the samples, so live has to fall back to 0 as down
    // rises to 1.
    EXPECT_EQ(ValueOf(text, "vidid_mqtt_link{state=\"down\"}"), 1);
    EXPECT_EQ(ValueOf(text, "vidid_mqtt_link{state=\"live\"}"), 0);
    EXPECT_EQ(ValueOf(text, "vidid_mqtt_messages_total"), 25);
    EXPECT_EQ(ValueOf(text, "vidid_mqtt_buffer_dropped_total"), 2);
    EXPECT_EQ(ValueOf(text, "vidid_mqtt_buffer_changes"), 40);
    EXPECT_EQ(ValueOf(text, "vidid_mqtt_buffer_limit_changes"), 500);
}

TEST(Watchdog, ALineThatShowsNoProgressForLongerThanItsWorstCallIsStuck) {
    Progress progress;
    const Clock::time_point start{std::chrono::hours(1)};
    // AddLine takes the start time as the first sign of progress, so a new line has its full
    // allowance before it can be stuck.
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
    // Both lines marked last at held. The fast one may be silent for 2000 + 1000 = 3000 ms and is
    // stuck only beyond that.
    EXPECT_TRUE(progress.Stuck(held + milliseconds(3000)).empty()) << "2 s call + 1 s idle mark";
    EXPECT_EQ(progress.Stuck(held + milliseconds(3001)), std::vector<std::string>{"fast"});
    // The slow line's allowance is 20000 + 1000 = 21000 ms, so one millisecond more makes it stuck
    // as well. The names come in the order in which the lines were added.
    EXPECT_EQ(progress.Stuck(held + milliseconds(21001)),
              (std::vector<std::string>{"fast", "slow"}));
    // One mark clears a line at once. Being stuck is worked out from the last mark and is not kept
    // as a state.
    progress.Mark(fast, held + milliseconds(21001));
    EXPECT_EQ(progress.Stuck(held + milliseconds(21001)), std::vector<std::string>{"slow"});
}

TEST(Watchdog, TheWorstOperationFollowsTheLinesSettings) {
    vidid::cli::ChannelSettings defaults;
    defaults.timeout = 4;
    defaults.line = {9600, 8, 2, 2};
    // The arguments after the settings are the gap in milliseconds and the number of words.
    const milliseconds base = WorstCaseOperation(defaults, 0, 1);
    // About the 19 s of a bit write at the defaults (docs/configuration.md).
    EXPECT_GE(base.count(), 15000);
    EXPECT_LE(base.count(), 25000);
    vidid::cli::ChannelSettings slower = defaults;
    slower.timeout = 0;  // 0 counts as 4
    // A timeout of 0 must give the same bound as 4. Taken literally, it would make the bound far
    // too short and a healthy line would look stuck.
    EXPECT_EQ(WorstCaseOperation(slower, 0, 1), base);
    slower.timeout = 100;
    // 100 is 25 times the default timeout, so a bound of more than 20 times the base shows that
    // waiting for the controller makes up most of it.
    EXPECT_GT(WorstCaseOperation(slower, 0, 1), base * 20);
    EXPECT_GT(WorstCaseOperation(defaults, 5, 1), base) << "the gap before every piece";
    EXPECT_GT(WorstCaseOperation(defaults, 0, 255), base * 10) << "a block of 255 words";
    // The bound has to follow the gap that is really used. With the 5000 taken as it stands, the
    // watchdog would wait longer than a call can last.
    EXPECT_EQ(WorstCaseOperation(defaults, 5000, 1), WorstCaseOperation(defaults, 1000, 1))
        << "the driver clamps the gap";
}

// The unit of docs/gateway.md gives the watchdog longer than the gateway
// lets a line at the defaults go without progress (its longest call, a read
// of 125 registers, and the idle mark), or systemd would restart a gateway
// whose controller answers slowly but answers.
TEST(Watchdog, TheGuidesUnitWaitsLongerThanALineAtTheDefaultsMay) {
    // If the guide cannot be opened, the loop reads nothing, watchdogSeconds stays 0 and the
    // assertion below stops the test.
    std::ifstream guide(std::string(VIDID_SOURCE_DIR) + "/docs/gateway.md");
    std::string line;
    long watchdogSeconds = 0;
    while (std::getline(guide, line)) {
        // The setting must stand at the start of its line. "WatchdogSec=" has 12 characters, so
        // the number begins there. stol ignores text behind the digits, so the guide has to give
        // the value in seconds.
        if (line.rfind("WatchdogSec=", 0) == 0) watchdogSeconds = std::stol(line.substr(12));
    }
    ASSERT_GT(watchdogSeconds, 0) << "no WatchdogSec= in docs/gateway.md";
    vidid::cli::ChannelSettings defaults;
    defaults.timeout = 4;
    defaults.line = {9600, 8, 2, 2};
    // The longest silence that is still in order: one read of the 125 registers a Modbus request
    // may ask for, then the time until the idle mark.
    const milliseconds allowed = WorstCaseOperation(defaults, 0, 125) + Progress::kIdleMark;
    EXPECT_GT(milliseconds(watchdogSeconds * 1000), allowed);
    // These two bounds hold the guide's figure to the code. If a change to the calculation moves
    // the result out of 121 to 125 s, the guide's text has to change as well.
    EXPECT_GT(allowed, milliseconds(121000)) << "docs/gateway.md says about 123 s";
    EXPECT_LT(allowed, milliseconds(125000)) << "docs/gateway.md says about 123 s";
}

TEST(StatusServer, AnswersMetricsAndHealthFromWhatTheLinesRecorded) {
    // The health handler reads this vector by reference at each request, so a later change shows
    // in the next answer without a restart of the server.
    std::vector<LineHealth> lines = {{"press", "up"}, {"oven", "up"}};
    StatusServer server;
    std::string error;
    // Port 0 lets the system choose a free port, so tests that run at the same time do not
    // collide. Port() tells which one it was.
    ASSERT_TRUE(server.Start("127.0.0.1", 0, [] { return std::string("vidid_up 1\n"); },
                             [&lines] { return lines; }, error))
        << error;
    httplib::Client client("127.0.0.1", server.Port());
    const auto metrics = client.Get("/metrics");
    // A result without an answer must not be dereferenced, so the test stops here if the request
    // failed.
    ASSERT_TRUE(metrics) << "no answer on port " << server.Port();
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->body, "vidid_up 1\n");
    // rfind with position 0 looks at the beginning alone, so this tests a prefix and allows a
    // charset to follow the version.
    EXPECT_EQ(metrics->get_header_value("Content-Type").rfind("text/plain; version=0.0.4", 0), 0U);
    const auto up = client.Get("/health");
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, 200);
    EXPECT_EQ(up->body, "{\"status\":\"up\",\"lines\":2}\n");
    // The handler reads the vector without a lock. The change is made between two requests, when
    // no answer is being built.
    lines[1].state = "lost";
    const auto down = client.Get("/health");
    ASSERT_TRUE(down);
    // One lost line is enough for 503, although the other is up. The body names just the lines
    // that are down.
    EXPECT_EQ(down->status, 503);
    EXPECT_EQ(down->body, "{\"status\":\"down\",\"down\":[{\"line\":\"oven\",\"state\":\"lost\"}]}\n");
    EXPECT_EQ(client.Get("/other")->status, 404);
    // Stopped while the vector that the handler refers to still exists.
    server.Stop();
}

// The manager's side of the notify protocol: a datagram socket of our own.
TEST(ServiceNotify, ReachesTheManagersSocketAndIsSilentWithoutOne) {
    // The process id keeps test runs at the same time apart. A file left at this path is removed
    // first, because bind fails on a path that exists.
    const std::string path = ::testing::TempDir() + "vidid-notify-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(manager, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than the field, not equal to it, so that a zero byte remains at its
    // end. The address was filled with zeros, so the copy needs no terminator of its own.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(manager, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    ::unsetenv("NOTIFY_SOCKET");
    // Without a manager there is nobody to tell, and that counts as success, so the gateway runs
    // the same outside a service.
    EXPECT_TRUE(vidid::cli::NotifyServiceManager("READY=1"));
    EXPECT_EQ(vidid::cli::WatchdogInterval().count(), 0);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    // Two assignments go in one message, separated by a newline. The receiving side must get them
    // as a single datagram, unchanged.
    EXPECT_TRUE(vidid::cli::NotifyServiceManager("READY=1\nSTATUS=2 lines up"));
    char got[256] = {};
    // The datagram is already in the socket's queue when the sender returns, so there is no need
    // to wait. If nothing was sent, recv fails at once and the test does not hang.
    const ssize_t length = ::recv(manager, got, sizeof got - 1, MSG_DONTWAIT);
    // recv returns -1 on failure. Converted to an unsigned size, that would be enormous, so it
    // becomes an empty string, which the comparison reports.
    EXPECT_EQ(std::string(got, length > 0 ? static_cast<std::size_t>(length) : 0U),
              "READY=1\nSTATUS=2 lines up");
    ::unsetenv("NOTIFY_SOCKET");
    ::close(manager);
    ::unlink(path.c_str());
}

}  // namespace
