// SPDX-License-Identifier: MIT
#include "gateway.h"

#include <modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "table.h"

namespace vidid::bench {
namespace {

constexpr double kGatewayPatience = 30.0;  // seconds for the gateway to start or stop
constexpr std::size_t kCopyReadsPerRead = 20;

// `vidid serve` as a child process in the bench's working directory, on the
// simulator linked there as ./gw.
class GatewayProcess {
public:
    GatewayProcess(const Env &env, const std::string &libraryPath,
                   const std::vector<std::string> &options) {
        int err[2];
        if (::pipe(err) != 0) Fail("cannot create a pipe for the gateway");
        std::vector<std::string> arguments = {VIDID_CLI_PATH, "serve", "--port", "./gw",
                                              "--listen", "127.0.0.1:0", "--summary", "0",
                                              "--library", libraryPath};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (std::string &argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string directory = env.directory.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(err[1], STDERR_FILENO);
            ::close(err[0]);
            ::close(err[1]);
            if (::chdir(directory.c_str()) != 0) ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(err[1]);
        err_ = err[0];
        if (pid_ < 0) Fail("cannot start the gateway");
        port_ = ListeningPort();
        // The log goes on; read to its end, so a long run never blocks the
        // gateway on a full pipe.
        drain_ = std::thread([fd = err_] {
            char chunk[512];
            while (::read(fd, chunk, sizeof chunk) > 0) {
            }
        });
    }
    ~GatewayProcess() { Stop(); }
    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;

    int Port() const { return port_; }
    // SIGTERM; true when it closed everything and exited with 0.
    bool Stop() {
        if (pid_ <= 0) return stopped_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (drain_.joinable()) drain_.join();  // the gateway's end closed with it
        ::close(err_);
        pid_ = -1;
        stopped_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return stopped_;
    }

private:
    // The port from the gateway's "listening on 127.0.0.1:PORT" line.
    int ListeningPort() {
        const std::regex listening(R"(listening on 127\.0\.0\.1:(\d+) )");
        std::string text;
        const double deadline = WallSeconds() + kGatewayPatience;
        while (WallSeconds() < deadline) {
            pollfd ready{err_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char chunk[512];
            const ssize_t got = ::read(err_, chunk, sizeof chunk);
            if (got <= 0) break;
            text.append(chunk, static_cast<std::size_t>(got));
            std::smatch match;
            if (std::regex_search(text, match, listening)) return std::stoi(match[1]);
        }
        Fail("the gateway did not start listening: " + text);
    }

    pid_t pid_ = -1;
    int err_ = -1;
    std::thread drain_;
    int port_ = 0;
    bool stopped_ = false;
};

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
        GatewayProcess paced(env, libraryPath, {});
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
        GatewayProcess copying(env, libraryPath, {"--max-age", "3600s"});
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
