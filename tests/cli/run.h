// SPDX-License-Identifier: MIT
// Runs a program as a subprocess, in a chosen working directory, with extra
// environment and, for a root test, as another user; and collects its exit
// status, stdout and stderr within a generous deadline (a program still
// running then is killed and reported).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

extern char **environ;

namespace vidid::cli_test {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// A user to run as: the child drops every group and takes these ids.
struct User {
    uid_t uid;
    gid_t gid;
};

struct Outcome {
    int status = -1;  // the exit status, or -1 when it did not exit on its own
    std::string out;
    std::string err;
    bool timedOut = false;
};

class Process {
public:
    Process(const std::vector<std::string> &arguments, const std::string &directory = "",
            const std::vector<std::string> &environment = {},
            std::optional<User> user = std::nullopt) {
        // Everything the child needs is built before the fork: after it, only
        // async-signal-safe calls.
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        for (char **entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            bool replaced = false;
            for (const std::string &extra : environment) {
                replaced = replaced || variable.substr(0, variable.find('=')) ==
                                           extra.substr(0, extra.find('='));
            }
            if (!replaced) variables.push_back(variable);
        }
        variables.insert(variables.end(), environment.begin(), environment.end());
        std::vector<char *> envp;
        for (const std::string &variable : variables)
            envp.push_back(const_cast<char *>(variable.c_str()));
        envp.push_back(nullptr);

        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            const int devnull = ::open("/dev/null", O_RDONLY);
            if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 ||
                         ::setuid(user->uid) != 0)) {
                ::_exit(126);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        fds_[0] = {out[0], POLLIN, 0};
        fds_[1] = {err[0], POLLIN, 0};
    }
    ~Process() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (pollfd &fd : fds_) {
            if (fd.fd >= 0) ::close(fd.fd);
        }
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int signal) const {
        if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
    }

    // Waits until stdout holds a line containing the text; false when the
    // program ended or the time ran out first.
    bool WaitForOutput(const std::string &text, std::chrono::milliseconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        while (outcome_.out.find(text) == std::string::npos) {
            if (!Pump(deadline)) return outcome_.out.find(text) != std::string::npos;
        }
        return true;
    }
    const std::string &Out() const { return outcome_.out; }

    // Collects the rest of the output and the exit status.
    Outcome Finish(std::chrono::milliseconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        while (Pump(deadline)) {
        }
        if (pid_ > 0 && (fds_[0].fd >= 0 || fds_[1].fd >= 0)) {
            outcome_.timedOut = true;
            ::kill(pid_, SIGKILL);
        }
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
            reaped_ = true;
            if (WIFEXITED(status) && !outcome_.timedOut) outcome_.status = WEXITSTATUS(status);
        }
        return outcome_;
    }

private:
    // Reads what is there; false once both streams ended or the deadline passed.
    bool Pump(Clock::time_point deadline) {
        if (fds_[0].fd < 0 && fds_[1].fd < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        if (::poll(fds_, 2, static_cast<int>(left.count())) < 0) return true;
        std::string *texts[2] = {&outcome_.out, &outcome_.err};
        for (int i = 0; i < 2; ++i) {
            if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fds_[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                ::close(fds_[i].fd);
                fds_[i].fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    pollfd fds_[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
    Outcome outcome_;
};

inline Outcome Run(const std::vector<std::string> &arguments, const std::string &directory = "",
                   const std::vector<std::string> &environment = {},
                   std::optional<User> user = std::nullopt) {
    Process process(arguments, directory, environment, user);
    return process.Finish();
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

}  // namespace vidid::cli_test
