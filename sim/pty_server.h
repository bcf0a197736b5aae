// SPDX-License-Identifier: MIT
// A simulated controller on a pseudo-terminal, in real time, served by a
// thread of its own: a driver opens SlavePath() as it would a serial port.
//
// A pty carries no break condition, so a driver's line break never reaches
// the model here; the model recovers from a broken-off dialogue at the next
// STX instead.
//
// A paced line is the controller's: a driver must set the pty to its speed,
// stop bits and parity (as far as a pty keeps them, see KeptLine). Whatever a
// driver set otherwise sends reaches the model as damaged characters, which it
// drops; at another speed the replies reach the driver as other characters.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/controller.h"
#include "sim/pacer.h"
#include "sim/uart.h"

namespace vidid::sim {

struct PtyOptions {
    std::uint32_t paceBaud = 0;  // > 0: both ways, a byte arrives when its last stop bit has
                                 // crossed a line of this rate (see PacedLine)
    LineFormat line;             // the bits of a character on that line
    Adapter adapter;             // a USB adapter at the driver's end (see Adapter); none by default
    std::string logPath;         // the line traffic, one line a piece
    std::string linkPath;        // also a symlink to the pty; an old symlink there is replaced
    bool keepLine = false;       // keep the model's line record, which otherwise is dropped
                                 // as it goes (it would grow without end)
    // Told, from the serving thread, why the controller stays silent when the
    // driver's line is not the paced line's: once for each such line.
    std::function<void(const std::string &)> note;
};

class PtyServer {
public:
    explicit PtyServer(Controller controller = Controller(), PtyOptions options = {});
    ~PtyServer();
    PtyServer(const PtyServer &) = delete;
    PtyServer &operator=(const PtyServer &) = delete;

    // Creates the pty and starts serving; false with a one-line reason.
    bool Start(std::string &error);
    const std::string &SlavePath() const { return slavePath_; }
    // Stops serving and closes the pty; the link is removed. Safe to call twice.
    void Stop();

    // Runs f on the model while the server cannot touch it.
    template <typename F>
    auto WithController(F &&f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(controller_);
    }

private:
    // The steps of Start; false with why not, leaving CloseAll to Start.
    bool OpenPty(std::string &error);
    bool MakeLink(std::string &error);
    void Serve();
    std::uint64_t NowNs() const;
    void DeliverToController(PacedLine &line, std::uint64_t nowNs);
    void TransmitToDriver(PacedLine &line, std::uint64_t nowNs, bool &writeBlocked);
    bool Wait(PacedLine &line, bool &writeBlocked);
    void TakeFromDriver(PacedLine &line, std::uint64_t seenNs);
    KeptLine DriverLine() const;
    bool DriverLineFits();
    std::vector<std::uint8_t> AsTheDriverReads(std::vector<std::uint8_t> bytes) const;
    void Log(std::uint64_t timeNs, bool fromDriver, std::span<const std::uint8_t> bytes);
    void CloseAll();

    Controller controller_;
    PtyOptions options_;
    std::mutex mutex_;
    std::thread thread_;
    std::string slavePath_;
    std::FILE *log_ = nullptr;
    int master_ = -1;
    int slave_ = -1;  // held open: the slave never hangs up between a driver's opens
    int wake_[2] = {-1, -1};
    bool linked_ = false;
    std::chrono::steady_clock::time_point started_;  // the log's and the model's time 0
    std::vector<Emission> emissions_;                 // reused by the serving thread
    std::vector<KeptLine> told_;  // the driver's wrong lines told of (a few hundred at most)
};

}  // namespace vidid::sim
