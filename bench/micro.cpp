// SPDX-License-Identifier: MIT
#include "micro.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include "line.h"
#include "micro_platform.h"
#include "serial/frame.h"

namespace vidid::bench {
namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kNoDle = 0x55;

// Keeps the figures of every run; prints nothing.
class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // The name without the options the library appends.
                const std::string name = run.benchmark_name();
                results.push_back({name.substr(0, name.find('/')), 0, 0,
                                   run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()});
            }
        }
    }
    std::vector<MicroResult> results;
};

struct Frame {
    const char *kind;
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> line;  // doubled, as it arrives
};

std::vector<std::uint8_t> DoubledLine(const std::vector<std::uint8_t> &payload) {
    std::vector<std::uint8_t> line;
    for (const std::uint8_t byte : payload) {
        line.push_back(byte);
        if (byte == kDle) line.push_back(kDle);
    }
    // The frame's closing DLE ETX follows on the line and stays unread.
    line.push_back(kDle);
    line.push_back(0x03);
    return line;
}

}  // namespace

std::vector<MicroResult> RunMicro(std::span<const std::uint8_t> data, double minSeconds) {
    std::vector<Frame> frames = {
        {"no DLE", std::vector<std::uint8_t>(data.size(), kNoDle), {}},
        {"model data", std::vector<std::uint8_t>(data.begin(), data.end()), {}},
        {"all DLE", std::vector<std::uint8_t>(data.size(), kDle), {}},
    };
    for (Frame &frame : frames) frame.line = DoubledLine(frame.payload);

    // Room for every byte doubled, as SendDupDLE needs, and the byte past
    // the payload that ReceiveDupDLE may write.
    static std::uint8_t buffer[2 * 1024 + 1];
    static ChannelContext context{};
    context.portHandle = 1;
    context.interFrameGap = 0;

    for (const Frame &frame : frames) {
        const auto count = static_cast<std::int32_t>(frame.payload.size());
        std::string sendName = "SendDupDLE, ";
        sendName += frame.kind;
        std::string receiveName = "ReceiveDupDLE, ";
        receiveName += frame.kind;
        benchmark::RegisterBenchmark(
            sendName.c_str(),
            [&frame, count](benchmark::State &state) {
                for (auto _ : state) {
                    // The routine doubles in place: every call starts from the payload.
                    std::memcpy(buffer, frame.payload.data(), frame.payload.size());
                    benchmark::DoNotOptimize(SendDupDLE(buffer, count, context));
                    benchmark::ClobberMemory();
                }
            })
            ->MinTime(minSeconds)
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark(
            receiveName.c_str(),
            [&frame, count](benchmark::State &state) {
                micro::SetLine(frame.line);
                for (auto _ : state) {
                    micro::Rewind();
                    benchmark::DoNotOptimize(ReceiveDupDLE(buffer, count, context.portHandle));
                    benchmark::ClobberMemory();
                }
            })
            ->MinTime(minSeconds)
            ->Unit(benchmark::kNanosecond);
    }

    int argc = 1;
    char program[] = "vidid_bench";
    char *argv[] = {program, nullptr};
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::ClearRegisteredBenchmarks();

    for (MicroResult &result : collector.results) {
        for (const Frame &frame : frames) {
            if (result.name.ends_with(frame.kind)) {
                result.payloadBytes = static_cast<std::uint32_t>(frame.payload.size());
                result.lineBytes = Doubled(frame.payload);
            }
        }
    }
    return collector.results;
}

}  // namespace vidid::bench
