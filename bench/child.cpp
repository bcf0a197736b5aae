// SPDX-License-Identifier: MIT
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <set>

#include "measure.h"
#include "rig.h"

namespace vidid::bench {
namespace {

constexpr std::size_t kLogKept = 64 * 1024;
constexpr double kServePatience = 30.0;  // seconds for the gateway to start listening

// The children still running, for a run that ends through Fail() (exit):
// none of them may outlive the bench. One that ends otherwise (the
// watchdog's _Exit, a crash) has them killed by the kernel instead.
std::mutex runningMutex;
std::set<pid_t> running;

void EndRunning() {
    const std::lock_guard<std::mutex> lock(runningMutex);
    for (const pid_t pid : running) ::kill(pid, SIGKILL);
    for (const pid_t pid : running) ::waitpid(pid, nullptr, 0);
    running.clear();
}

void Track(pid_t pid) {
    static const bool registered = std::atexit(EndRunning) == 0;
    static_cast<void>(registered);
    const std::lock_guard<std::mutex> lock(runningMutex);
    running.insert(pid);
}

void Untrack(pid_t pid) {
    const std::lock_guard<std::mutex> lock(runningMutex);
    running.erase(pid);
}

}  // namespace

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &arguments,
                           const std::filesystem::path &directory) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) Fail("cannot create a pipe for " + program);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Everything the child needs, made before fork: after it, only calls
    // that are safe in a child of a threaded process.
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string folder = directory.string();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Killed with the bench's thread that started it, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (nothing >= 0) ::close(nothing);
    output_ = out[0];
    if (pid_ < 0) {
        ::close(output_);
        Fail("cannot start " + program);
    }
    Track(pid_);
    // Read to the end, so that a long run never blocks the child on a full pipe.
    drain_ = std::thread([this] {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = ::read(output_, chunk, sizeof chunk)) > 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            log_.append(chunk, static_cast<std::size_t>(got));
            if (log_.size() > 2 * kLogKept) log_.erase(0, log_.size() - kLogKept);
        }
    });
}

ChildProcess::~ChildProcess() { Stop(); }

std::string ChildProcess::Log() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return log_.size() > kLogKept ? log_.substr(log_.size() - kLogKept) : log_;
}

bool ChildProcess::WaitFor(const std::string &pattern, double seconds, std::string &group) const {
    const std::regex wanted(pattern);
    const double deadline = WallSeconds() + seconds;
    do {
        const bool ended = Ended();  // before the log, so that its last words are in it
        const std::string text = Log();
        std::smatch match;
        if (std::regex_search(text, match, wanted)) {
            group = match.size() > 1 ? match[1].str() : match[0].str();
            return true;
        }
        if (ended) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (WallSeconds() < deadline);
    return false;
}

bool ChildProcess::Ended() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
}

bool ChildProcess::Stop(double patience) {
    if (pid_ <= 0) return stopped_;
    const bool before = Ended();
    if (!before) ::kill(pid_, SIGTERM);
    const double deadline = WallSeconds() + patience;
    while (!Ended() && WallSeconds() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Ended()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        ended_ = false;  // killed: not an exit of its own
    }
    Untrack(pid_);
    if (drain_.joinable()) drain_.join();  // the child's end closed with it
    ::close(output_);
    pid_ = -1;
    // One that ended before it was told to is no clean stop either.
    stopped_ = !before && ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    return stopped_;
}

ServeProcess::ServeProcess(const std::filesystem::path &directory,
                           const std::vector<std::string> &options)
    : child_(VIDID_CLI_PATH, [&] {
          std::vector<std::string> arguments = {"serve", "--listen", "127.0.0.1:0"};
          arguments.insert(arguments.end(), options.begin(), options.end());
          return arguments;
      }(), directory) {
    std::string port;
    if (!child_.WaitFor(R"(listening on 127\.0\.0\.1:(\d+) )", kServePatience, port)) {
        Fail("the gateway did not start listening: " + child_.Log());
    }
    port_ = std::stoi(port);
}

}  // namespace vidid::bench
