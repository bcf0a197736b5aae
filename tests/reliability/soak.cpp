// SPDX-License-Identifier: MIT
// The fault soak: mixed reads and writes through the loaded driver against
// the simulated controller on a pty, with random faults in the controller's
// replies. Every value is checked against a shadow of the controller's
// memory, and every operation against the time its five attempts may take.
//
// Usage: vidid_soak [operations [seed]]   (defaults 10000 and 1)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/channel.h"
#include "host/driver.h"
#include "host/working_folder.h"
#include "sim/controller.h"
#include "sim/pty_server.h"

namespace {

using vidid::host::Channel;
using vidid::sim::Controller;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTimeoutUnits = 3;  // 30 ms per receive: a fault costs little
constexpr std::uint32_t kTimeoutMs = kTimeoutUnits * 10;
constexpr double kFaultRate = 0.02;  // of the controller's replies
constexpr double kLateRate = 0.005;  // of operations: a reply that misses its time-out
// The fastest standard rate a channel's 16-bit baud can name: the simulator's
// paced line holds the driver to its speed.
constexpr std::uint16_t kPaceBaud = 57600;
constexpr std::uint16_t kGuard = 0x5AA5;  // what the host's array holds before a read

// What an operation may take: five attempts, in each of which every receive
// may wait out its time-out, the input is purged (a 50 ms read of stale
// bytes, with room) and the bytes cross the paced line; and the breaks.
constexpr int kAttempts = 5;
constexpr std::uint32_t kBreakMs = 550;
constexpr std::uint32_t kPurgeMs = 100;
constexpr double kCharMs = 12.0 * 1000.0 / kPaceBaud;  // 8E2

struct Db {
    std::uint8_t number;
    std::uint16_t start;
};
// DLE bytes in numbers and addresses, and a block that runs past the top of memory.
constexpr Db kDbs[] = {{1, 0x0100},   {5, 0x0200},   {16, 0x1010},
                       {100, 0x4000}, {200, 0xFE00}, {255, 0x10F0}};

enum Kind { kWordRead, kBitRead, kBlockRead, kWordWrite, kBitWrite, kKinds };
constexpr const char *kKindNames[kKinds] = {"word read", "bit read", "block read", "word write",
                                            "bit write"};
constexpr int kKindWeights[kKinds] = {25, 15, 25, 20, 15};
// Receives per attempt: the DB address query and the memory read have eight
// each, the write dialogue five; a bit write reads the word first.
constexpr int kReceives[kKinds] = {16, 16, 16, 13, 21};
constexpr int kBreaks[kKinds] = {1, 1, 1, 2, 2};

struct Operation {
    Kind kind;
    Db db;
    std::uint32_t word;
    std::int32_t bit;
    std::int32_t count;
    std::uint16_t value;
};

double BoundMs(const Operation &op) {
    const int words = op.kind == kBlockRead ? op.count : 1;
    const double lineBytes = 200.0 + 4.0 * words;  // both ways, every DLE doubled
    return kAttempts * (kReceives[op.kind] * kTimeoutMs + kPurgeMs + lineBytes * kCharMs) +
           kBreaks[op.kind] * kBreakMs;
}

std::vector<std::string> messages;
void Collect(std::int32_t, const char *text) { messages.emplace_back(text); }

// The attempt of the last failing dialogue, from the "(r=%d)" the messages carry.
int LastFailedAttempt() {
    int last = 0;
    for (const std::string &m : messages) {
        const std::size_t at = m.rfind("(r=");
        if (at != std::string::npos) last = std::max(last, std::atoi(m.c_str() + at + 3));
    }
    return last;
}

int ReportedRetries() {
    for (const std::string &m : messages) {
        const std::size_t at = m.find("# of retries : ");
        if (at != std::string::npos) return std::atoi(m.c_str() + at + 15);
    }
    return 0;
}

class Soak {
public:
    explicit Soak(std::uint64_t seed) : random_(seed) {}

    bool Start(const vidid::host::Driver &driver,
               const vidid::host::WorkingFolder &folder, std::uint64_t seed) {
        Controller model;
        std::uniform_int_distribution<int> byte(0, 255);
        for (std::size_t a = 0; a < shadow_.size(); ++a) {
            // One byte in eight a DLE, so that doubling is everywhere.
            shadow_[a] = byte(random_) < 32 ? 0x10 : static_cast<std::uint8_t>(byte(random_));
        }
        for (std::uint32_t a = 0; a < shadow_.size(); a += 2) {
            model.SetWord(static_cast<std::uint16_t>(a), ShadowWord(a));
        }
        for (const Db &db : kDbs) model.DefineDb(db.number, db.start);
        model.faults().SetRandom(kFaultRate, seed);
        vidid::sim::PtyOptions options;
        options.paceBaud = kPaceBaud;
        server_ = std::make_unique<vidid::sim::PtyServer>(std::move(model), options);
        std::string error;
        if (!server_->Start(error) || !folder.Link("line", server_->SlavePath())) {
            std::fprintf(stderr, "soak: cannot serve the controller on a pty: %s\n", error.c_str());
            return false;
        }
        channel_ = std::make_unique<Channel>(driver.nuvMain(), 1);
        if (channel_->ColdStart("./line", kTimeoutUnits, {kPaceBaud, 8, 2, 2}) != NUV_DONE) {
            std::fprintf(stderr, "soak: ColdStart on %s failed\n", server_->SlavePath().c_str());
            return false;
        }
        return true;
    }

    void Run(long operations) {
        const Clock::time_point start = Clock::now();
        for (long i = 0; i < operations; ++i) Step(i);
        seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        channel_->Call(NUV_CLOSE_COM);
        server_->Stop();
    }

    int Report(long operations) const {
        std::printf("soak: %ld operations in %.0f s:", operations, seconds_);
        for (int k = 0; k < kKinds; ++k) {
            std::printf(" %s %ld%s", kKindNames[k], byKind_[k], k + 1 < kKinds ? "," : "\n");
        }
        std::printf(
            "soak: faulted replies %u, late replies %ld, retries %ld, failures %ld, "
            "wrong values %ld, other errors %ld\n",
            faultsApplied_, lateReplies_, retries_, failures_, wrongValues_, errors_);
        std::printf("soak: longest operation %.0f ms (%s), its bound %.0f ms\n", longestMs_,
                    longestWhat_.c_str(), longestBoundMs_);
        return wrongValues_ == 0 && errors_ == 0 ? 0 : 1;
    }

private:
    std::uint16_t ShadowWord(std::uint32_t address) const {
        return static_cast<std::uint16_t>(shadow_[address & 0xFFFF] << 8 |
                                          shadow_[(address + 1) & 0xFFFF]);
    }
    void SetShadowWord(std::uint32_t address, std::uint16_t value) {
        shadow_[address & 0xFFFF] = static_cast<std::uint8_t>(value >> 8);
        shadow_[(address + 1) & 0xFFFF] = static_cast<std::uint8_t>(value & 0xFF);
    }
    std::uint16_t ModelWord(std::uint32_t address) {
        return server_->WithController(
            [&](Controller &c) { return c.Word(static_cast<std::uint16_t>(address)); });
    }

    Operation Choose() {
        std::discrete_distribution<int> kind(std::begin(kKindWeights), std::end(kKindWeights));
        Operation op{};
        op.kind = static_cast<Kind>(kind(random_));
        op.db = kDbs[std::uniform_int_distribution<std::size_t>(0, std::size(kDbs) - 1)(random_)];
        op.word = std::uniform_int_distribution<std::uint32_t>(0, 255)(random_);
        op.bit = op.kind == kBitRead || op.kind == kBitWrite
                     ? std::uniform_int_distribution<std::int32_t>(0, 15)(random_)
                     : -1;
        op.count = op.kind == kBlockRead
                       ? std::uniform_int_distribution<std::int32_t>(1, 255)(random_)
                       : 1;
        const auto high = std::uniform_int_distribution<int>(0, 7)(random_) == 0
                              ? 0x10
                              : std::uniform_int_distribution<int>(0, 255)(random_);
        const auto low = std::uniform_int_distribution<int>(0, 7)(random_) == 0
                             ? 0x10
                             : std::uniform_int_distribution<int>(0, 255)(random_);
        op.value = static_cast<std::uint16_t>(high << 8 | low);
        if (op.kind == kBitWrite) op.value &= 1;
        return op;
    }

    // Now and then one reply of a dialogue to come leaves after the driver's
    // time-out, so its bytes land in a later attempt.
    void MaybeDelayAReply() {
        if (std::bernoulli_distribution(kLateRate)(random_) == false) return;
        constexpr vidid::sim::Kind kinds[] = {vidid::sim::Kind::DbQuery, vidid::sim::Kind::Read,
                                              vidid::sim::Kind::Write};
        vidid::sim::Fault fault;
        fault.action = vidid::sim::FaultAction::Delay;
        fault.arg =
            kTimeoutMs + std::uniform_int_distribution<std::uint32_t>(1, 2 * kTimeoutMs)(random_);
        fault.times = 1;
        for (;;) {
            fault.kind = kinds[std::uniform_int_distribution<int>(0, 2)(random_)];
            fault.step =
                static_cast<std::uint8_t>(std::uniform_int_distribution<int>(2, 7)(random_));
            if (server_->WithController([&](Controller &c) { return c.faults().Add(fault); })) {
                break;
            }
        }
        ++lateReplies_;
    }

    // The first few of each count are shown; the counts say the rest.
    static void Count(long &counter, long index, const Operation &op, const std::string &what) {
        if (++counter <= 10) {
            std::fprintf(stderr, "soak: operation %ld (%s of DB %u word %u): %s\n", index,
                         kKindNames[op.kind], op.db.number, op.word, what.c_str());
        }
    }
    void Wrong(long index, const Operation &op, const std::string &what) {
        Count(wrongValues_, index, op, what);
    }
    void Error(long index, const Operation &op, const std::string &what) {
        Count(errors_, index, op, what);
    }

    void Step(long index) {
        const Operation op = Choose();
        MaybeDelayAReply();
        ++byKind_[op.kind];
        const std::uint32_t address = (op.db.start + 2U * op.word) & 0xFFFF;
        std::array<std::uint16_t, 260> values;
        values.fill(kGuard);

        messages.clear();
        const Clock::time_point start = Clock::now();
        std::int32_t result = 0;
        switch (op.kind) {
            case kWordRead:
            case kBitRead:
                result = channel_->Read(NUV_SINGLE_READ, op.db.number, op.word, op.bit, 1,
                                        values.data());
                break;
            case kBlockRead:
                result = channel_->Read(NUV_BLOCK_READ, op.db.number, op.word, -1, op.count,
                                        values.data());
                break;
            case kWordWrite:
            case kBitWrite:
                result = channel_->Write(op.db.number, op.word, op.bit, op.value);
                break;
            case kKinds:
                break;
        }
        const double tookMs =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double boundMs = BoundMs(op);
        if (tookMs > longestMs_) {
            longestMs_ = tookMs;
            longestBoundMs_ = boundMs;
            longestWhat_ = kKindNames[op.kind];
            if (op.kind == kBlockRead) longestWhat_ += " of " + std::to_string(op.count) + " words";
        }
        if (tookMs > boundMs) {
            Error(index, op,
                  "took " + std::to_string(tookMs) + " ms, bound " + std::to_string(boundMs));
        }

        const bool read = op.kind <= kBlockRead;
        const int failedAttempt = LastFailedAttempt();
        if (result == NUV_DONE) {
            retries_ += failedAttempt;
            if (read && ReportedRetries() != failedAttempt) {
                Error(index, op,
                      "reported " + std::to_string(ReportedRetries()) + " retries after " +
                          std::to_string(failedAttempt) + " failed attempts");
            }
        } else if (result == NUV_FAILED) {
            ++failures_;
            retries_ += kAttempts - 1;
            if (failedAttempt != kAttempts) {
                Error(index, op, "failed after attempt " + std::to_string(failedAttempt));
            }
        } else {
            Error(index, op, "returned " + std::to_string(result));
        }

        if (read) {
            CheckRead(index, op, address, result, values);
        } else {
            CheckWrite(index, op, address, result);
        }
        CheckMemory(index, op);
    }

    void CheckRead(long index, const Operation &op, std::uint32_t address, std::int32_t result,
                   const std::array<std::uint16_t, 260> &values) {
        const std::size_t first = op.kind == kBlockRead ? 0 : 1;
        const std::size_t end = first + static_cast<std::size_t>(op.count);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const bool stored = result == NUV_DONE && i >= first && i < end;
            if (!stored) {
                if (values[i] != kGuard)
                    Wrong(index, op, "element " + std::to_string(i) + " changed");
                continue;
            }
            std::uint16_t want = ShadowWord(address + 2 * static_cast<std::uint32_t>(i - first));
            if (op.kind == kBitRead) want = (want >> op.bit) & 1;
            if (values[i] != want) {
                char text[96];
                std::snprintf(text, sizeof text, "element %zu is %04X, memory holds %04X", i,
                              values[i], want);
                Wrong(index, op, text);
            }
        }
    }

    void CheckWrite(long index, const Operation &op, std::uint32_t address, std::int32_t result) {
        const std::uint16_t old = ShadowWord(address);
        std::uint16_t want = op.value;
        if (op.kind == kBitWrite) {
            const auto mask = static_cast<std::uint16_t>(1U << op.bit);
            want = static_cast<std::uint16_t>(op.value != 0 ? old | mask : old & ~mask);
        }
        const std::uint16_t now = ModelWord(address);
        // A failed write may have landed: the controller stores the word
        // before its last reply, which a fault may then lose.
        const bool fits = result == NUV_DONE ? now == want : now == want || now == old;
        if (!fits) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "write returned %d, memory holds %04X (was %04X, written %04X)", result,
                          now, old, want);
            Wrong(index, op, text);
        }
        SetShadowWord(address, now);
    }

    // Nothing else in memory may have changed.
    void CheckMemory(long index, const Operation &op) {
        std::uint32_t changed = 0x10000;
        server_->WithController([&](Controller &c) {
            for (std::uint32_t a = 0; a < shadow_.size(); a += 2) {
                const std::uint16_t word = c.Word(static_cast<std::uint16_t>(a));
                if (word == ShadowWord(a)) continue;
                if (changed == 0x10000) changed = a;
                SetShadowWord(a, word);
            }
            faultsApplied_ = c.faults().applied();
            return 0;
        });
        if (changed != 0x10000) {
            char text[64];
            std::snprintf(text, sizeof text, "memory at %04X changed", changed);
            Wrong(index, op, text);
        }
    }

    std::mt19937_64 random_;
    std::array<std::uint8_t, 65536> shadow_{};
    std::unique_ptr<vidid::sim::PtyServer> server_;
    std::unique_ptr<Channel> channel_;
    long byKind_[kKinds] = {};
    long retries_ = 0, failures_ = 0, wrongValues_ = 0, errors_ = 0, lateReplies_ = 0;
    std::uint32_t faultsApplied_ = 0;
    double longestMs_ = 0, longestBoundMs_ = 0, seconds_ = 0;
    std::string longestWhat_ = "none";
};

}  // namespace

int main(int argc, char **argv) {
    const long operations = argc > 1 ? std::atol(argv[1]) : 10000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    if (operations <= 0) {
        std::fprintf(stderr, "usage: vidid_soak [operations [seed]]\n");
        return 2;
    }
    vidid::host::Driver driver;
    std::string error;
    if (!driver.Load(VIDID_LIBRARY_PATH, error)) {
        std::fprintf(stderr, "soak: cannot load %s: %s\n", VIDID_LIBRARY_PATH, error.c_str());
        return 1;
    }
    driver.setLogSink()(Collect);
    vidid::host::WorkingFolder folder("vidid-soak");
    Soak soak(seed);
    if (!folder.Ok() || !soak.Start(driver, folder, seed)) return 1;
    soak.Run(operations);
    return soak.Report(operations);
}
