// SPDX-License-Identifier: MIT
// Programs the bench runs beside itself (`vidid serve`, mosquitto): each
// ended by the bench whatever way its run ends, its log kept for the reason
// of a failure.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vidid::bench {

class ChildProcess {
public:
    // Runs program with arguments in directory, its stderr (and stdout) read
    // into its log; Fail()s when it cannot be started. The kernel kills it
    // when the calling thread ends, so stop it before that thread does.
    ChildProcess(const std::string &program, const std::vector<std::string> &arguments,
                 const std::filesystem::path &directory);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // What it has written so far (the last 64 KiB).
    std::string Log() const;
    // Waits at most seconds for the first match of pattern's group 1 in the log.
    bool WaitFor(const std::string &pattern, double seconds, std::string &group) const;
    // SIGTERM, then SIGKILL after patience; true when it exited with 0 of itself.
    bool Stop(double patience = 30.0);

private:
    // Whether it has exited (and was reaped), without waiting.
    bool Ended() const;

    pid_t pid_ = -1;
    int output_ = -1;
    std::thread drain_;
    mutable std::mutex mutex_;
    std::string log_;
    mutable bool ended_ = false;  // under mutex_, with status_
    mutable int status_ = 0;
    bool stopped_ = false;
};

// `vidid serve` with these options, listening for Modbus TCP on a loopback
// port of its choosing.
class ServeProcess {
public:
    ServeProcess(const std::filesystem::path &directory, const std::vector<std::string> &options);
    int Port() const { return port_; }
    bool Stop() { return child_.Stop(); }
    std::string Log() const { return child_.Log(); }

private:
    ChildProcess child_;
    int port_ = 0;
};

}  // namespace vidid::bench
