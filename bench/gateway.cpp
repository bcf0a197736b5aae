// SPDX-License-Identifier: MIT
#include "gateway.h"

#include <modbus.h>

#include <memory>
#include <thread>
#include <vector>

#include "child.h"
#include "table.h"

namespace vidid::bench {
namespace {

constexpr std::size_t kCopyReadsPerRead = 20;

// `vidid serve` in the bench's working directory, on the simulator linked
// there as ./gw.
ServeProcess Gateway(const Env &env, const std::string &libraryPath,
                     const std::vector<std::string> &options) {
    std::vector<std::string> arguments = {"--port", "./gw", "--summary", "0", "--library",
                                          libraryPath};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return ServeProcess(env.directory, arguments);
}

class ModbusClient {
public:
    explicit ModbusClient(int port) : context_(modbus_new_tcp("127.0.0.1", port)) {
        if (context_ == nullptr || modbus_connect(context_) != 0) {
            Fail(std::string("cannot connect to the gateway: ") + modbus_strerror(errno));
        }
        modbus_set_response_timeout(context_, 10, 0);
    }
    ~ModbusClient() {
        modbus_close(context_);
        modbus_free(context_);
    }
    ModbusClient(const ModbusClient &) = delete;
    ModbusClient &operator=(const ModbusClient &) = delete;

    bool Read(std::uint16_t expected) {
        std::uint16_t value = 0;
        return modbus_read_registers(context_, kDb * 256 + kWord, 1, &value) == 1 &&
               value == expected;
    }

private:
    modbus_t *context_;
};

std::unique_ptr<sim::PtyServer> GatewayLine(const Env &env, std::uint32_t baud) {
    sim::PtyOptions options;
    options.paceBaud = baud;
    options.linkPath = (env.directory / "gw").string();
    auto server = std::make_unique<sim::PtyServer>(env.model, options);
    std::string error;
    if (!server->Start(error)) Fail("cannot start the simulator: " + error);
    return server;
}

template <typename F>
void Sampled(F &&read, std::vector<Sample> &samples, std::size_t &failures) {
    Sample sample;
    if (Timed(read, sample)) {
        samples.push_back(sample);
    } else {
        ++failures;
    }
}

}  // namespace

void GatewayRows(Env &env, const std::string &libraryPath, std::uint32_t baud, std::size_t reads) {
    const auto server = GatewayLine(env, baud);
    std::vector<Sample> throughGateway;
    std::vector<Sample> direct;
    std::vector<Sample> fromCopy;
    std::size_t failures = 0;
    // A thread of its own, as every series of the bench: the driver's raise
    // during the direct reads stays there.
    std::thread([&] {
        Line line(env, Client::kDriver, baud, 90);
        ServeProcess paced = Gateway(env, libraryPath, {});
        {
            ModbusClient client(paced.Port());
            for (std::size_t i = 0; i < env.warmup; ++i) {
                client.Read(env.single);
                line.Read(true);
            }
            // Alternating, so that each read finds its line idle.
            for (std::size_t i = 0; i < reads; ++i) {
                Sampled([&] { return client.Read(env.single); }, throughGateway, failures);
                Sampled([&] { return line.Read(true); }, direct, failures);
            }
        }
        if (!paced.Stop()) ++failures;
        ServeProcess copying = Gateway(env, libraryPath, {"--max-age", "3600s"});
        {
            ModbusClient client(copying.Port());
            client.Read(env.single);  // the one read that goes on the line
            for (std::size_t i = 0; i < reads * kCopyReadsPerRead; ++i) {
                Sampled([&] { return client.Read(env.single); }, fromCopy, failures);
            }
        }
        if (!copying.Stop()) ++failures;
    }).join();
    env.failures += failures;

    const Summary gateway = Summarize(throughGateway, 0);
    const Summary single = Summarize(direct, 0);
    const Summary copy = Summarize(fromCopy, 0);
    Heading("Modbus TCP gateway (vidid serve, libmodbus client on loopback): " +
            std::to_string(reads) + " one-register reads on the paced line, alternating with " +
            "SingleReads on a line of their own; " + std::to_string(fromCopy.size()) +
            " reads from the copy (--max-age)");
    Add("gateway read, 1 register, median", Time(gateway.median),
        Time(single.median) + " SingleRead", Ratio(gateway.median, single.median), Goal::kAtMost,
        1.02);
    Add("gateway read, 1 register, p99", Time(gateway.p99), Time(single.p99) + " SingleRead",
        Ratio(gateway.p99, single.p99));
    Add("gateway read from the copy, median", Time(copy.median), Time(1e-3) + " target",
        Ratio(copy.median, 1e-3), Goal::kAtMost, 1.0);
    Add("gateway read from the copy, p99", Time(copy.p99), Time(1e-3), Ratio(copy.p99, 1e-3));
}

}  // namespace vidid::bench
