// SPDX-License-Identifier: MIT
// The bench's rig: simulated controllers on ptys, the clients that read them
// (the loaded driver or the raw client), and the runs that time them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver_channel.h"
#include "line.h"
#include "measure.h"
#include "raw_client.h"
#include "sim/controller.h"
#include "sim/pty_server.h"

namespace vidid::bench {

constexpr std::uint8_t kDb = 5;
constexpr std::uint16_t kDbStart = 0x0200;
constexpr std::uint16_t kWord = 0;
constexpr std::uint16_t kBlockWords = 255;

[[noreturn]] void Fail(const std::string &message);
// The simulator on its own pty, paced at baud (0: answers at once), linked
// at link; keepLine lets the line's traffic be counted.
std::unique_ptr<sim::PtyServer> Serve(const sim::Controller &model, std::uint32_t baud,
                                      const std::string &link, bool keepLine,
                                      std::uint32_t latencyMs = 0);
// Ends the run when a read has not returned for a minute: the raw client's
// read of a whole piece has no time-out of its own.
void StartWatchdog();

// Who reads: the driver as it runs here, or with its real-time raise
// refused; the raw client at normal priority, at the policy the driver
// raises to, or with the calls the driver's duties add (RawClient); and the
// raw client at the driver's policy taking whatever a read finds, which on a
// paced line is a byte at a time.
enum class Client { kDriver, kDriverRefused, kRaw, kRawRealtime, kRawWithDuties, kRawEachByte };

// Whether a thread here may take the real-time policy the driver asks for,
// and whether dropping CAP_SYS_NICE takes it away again.
bool RealtimeGranted();
bool RealtimeRefusable();

struct Env {
    std::size_t warmup = 0;
    std::filesystem::path directory;   // the working directory, with the ptys' links
    DriverLibrary driver;
    sim::Controller model;
    std::uint16_t single = 0;          // the word a SingleRead must bring
    std::vector<std::uint16_t> block;  // the words a BlockRead must bring
    std::size_t failures = 0;          // failed operations, over the whole run
};

// The model the bench serves: DB 5 at 0x200, memory of arbitrary data.
sim::Controller Model();

// A simulated controller on its pty and the client that reads it.
class Line {
public:
    // baud 0 answers at once; keepLine lets Counted() see the traffic; a
    // latency puts a USB adapter with that timer at the client's end.
    Line(Env &env, Client client, std::uint32_t baud, std::uint32_t number, bool keepLine = false,
         std::uint32_t latencyMs = 0);
    // A SingleRead, or a BlockRead of 255 words; true when it brought the model's words.
    bool Read(bool single);
    // The bytes the model saw go by since the last call.
    LineBytes Counted();

private:
    Env &env_;
    std::unique_ptr<sim::PtyServer> server_;
    std::unique_ptr<DriverChannel> driver_;
    std::unique_ptr<RawClient> raw_;
    std::array<std::uint16_t, kBlockWords> words_{};
};

// The same reads by several clients on unpaced lines of their own, in
// alternating rounds, so that all see the machine in the same state.
std::vector<Summary> Compare(Env &env, const std::vector<Client> &clients, bool single,
                             std::size_t count);

struct PacedMeasured {
    Summary idle;        // reads that began on an idle line
    Summary backToBack;  // reads that began as the one before returned
    double fastest = 0.0;   // the shortest read of either kind, seconds
    double cpuPerOp = 0.0;  // mean thread CPU over all of them
    LineBytes perOp;        // as the model counted them
};

// Paced reads by several clients on lines of their own, in alternating rounds:
// in each, a read on a line left idle, then backToBack reads one after the other.
std::vector<PacedMeasured> ComparePaced(Env &env, const std::vector<Client> &clients, bool single,
                                        std::uint32_t baud, std::size_t rounds,
                                        std::size_t backToBack);

// Paced reads by the driver on lines of one rate, the first without a USB
// adapter and one behind an adapter of each latency timer given (0: none), in
// alternating rounds as ComparePaced has them.
std::vector<PacedMeasured> CompareAdapters(Env &env, const std::vector<std::uint32_t> &latenciesMs,
                                           bool single, std::uint32_t baud, std::size_t rounds,
                                           std::size_t backToBack);

// Paced SingleReads on N lines at once, each with its own pty and thread,
// for the given time; the sum of the lines' operations per second.
double Aggregate(Env &env, Client client, std::size_t lines, std::uint32_t baud, double seconds);

struct Waiting {
    double wall = 0.0;
    double threadCpu = 0.0;
    double processCpu = 0.0;
    std::int32_t result = 0;
    std::uint32_t messages = 0;
};

// One SingleRead by the driver against a controller that never answers.
Waiting Silent(Env &env, std::uint32_t timeout);

}  // namespace vidid::bench
