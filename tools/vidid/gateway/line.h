// vidid serve, the serial side: the driver's one channel, the gateway's copy
// of the registers it read, and the state of the line (up, lost, on trial
// after a reopen). Requests run one at a time on the thread that owns the Host.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/host.h"
#include "gateway/modbus/map.h"

namespace vidid::cli::serve {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

struct Policy {
    bool readOnly = false;
    std::optional<std::bitset<256>> writeDbs;  // none: every DB may be written
    Milliseconds maxAge{0};                    // 0: every read goes on the line
};

struct Outcome {
    Exception exception = kNoException;
    std::vector<std::uint16_t> values;  // a read's registers
};

// Read by the periodic summary while the line runs.
struct Counts {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> lineOperations{0};  // BlockReads and SingleWrites
    std::atomic<std::uint64_t> failedOperations{0};
    std::atomic<std::uint64_t> cacheHits{0};       // reads answered from the copy alone
    std::atomic<std::uint64_t> exceptions{0};      // answers that were exceptions
};

// The registers as last read from the controller or written to it, with the
// time each was read; a register the gateway never read is not held.
class Copy {
public:
    Copy();
    bool Fresh(std::uint32_t address, std::uint32_t count, Clock::time_point now,
               Milliseconds maxAge) const;
    std::uint16_t Value(std::uint32_t address) const { return values_[address]; }
    void Store(std::uint32_t address, std::span<const std::uint16_t> values, Clock::time_point at);
    // A bit write changes the bit only: the other bits are as old as they were.
    void SetBit(std::uint32_t address, std::uint32_t bit, bool set);
    void Forget(std::uint32_t address);
    void Clear();

private:
    std::vector<std::uint16_t> values_;
    std::vector<Clock::time_point> readAt_;  // min(): not held
};

class Line {
public:
    using Say = std::function<void(const std::string &)>;

    // Failed operations in a row after which the line counts as lost.
    static constexpr std::uint32_t kFailuresToLose = 3;
    static constexpr Milliseconds kFirstPause{500};
    static constexpr Milliseconds kLongestPause{30000};

    Line(Host &host, Policy policy, Counts &counts, Say say)
        : host_(host), policy_(std::move(policy)), counts_(counts), say_(std::move(say)) {}

    // ColdStart with the port opened; a port that cannot be opened leaves the
    // line lost, to be reopened as after a loss.
    void Start(const ChannelSettings &settings);
    Outcome Run(const Request &request);
    // While the line is lost: when the port is to be reopened.
    std::optional<Clock::time_point> NextReopen() const;
    void Reopen();
    bool Close();  // CloseCom, when the port is open

private:
    enum class State { kUp, kLost, kTrial };

    Outcome Read(const Request &request);
    Outcome WriteWords(const Request &request);
    Outcome MaskWrite(const Request &request);
    bool Writable(const Request &request) const;
    // Counts a BlockRead or SingleWrite that ran, follows the line's state and
    // gives the exception for its result.
    Exception Finished(std::int32_t result);
    void Lose(const std::string &why);
    Outcome Answer(Exception exception);
    Milliseconds NextPause();

    Host &host_;
    Policy policy_;
    Counts &counts_;
    Say say_;
    std::string port_;
    Copy copy_;
    State state_ = State::kUp;
    std::uint32_t failuresInRow_ = 0;
    Milliseconds pause_ = kFirstPause;
    Clock::time_point reopenAt_{};
};

}  // namespace vidid::cli::serve
