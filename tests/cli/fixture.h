// SPDX-License-Identifier: MIT
// What the tests of the vidid program share: the program's path, how an
// outcome is shown when a check fails, and a simulated controller on a pty,
// reached as ./line from a working folder of the test's own.
#pragma once

#include <pty.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/run.h"
#include "host/working_folder.h"
#include "sim/controller.h"
#include "sim/pty_server.h"

namespace vidid::cli_test {

using Args = std::vector<std::string>;

inline const std::string kVidid = VIDID_CLI_PATH;

inline std::string Show(const Outcome &outcome) {
    return "exit " + std::to_string(outcome.status) +
           (outcome.timedOut ? " (killed: too slow)" : "") + "\n--- stdout\n" + outcome.out +
           "--- stderr\n" + outcome.err;
}

inline bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Runs the program with a terminal of the given width as its standard output
// (and input and error), and collects what the terminal received.
inline Outcome RunOnTerminal(Args arguments, const std::string &directory, unsigned short columns) {
    arguments.insert(arguments.begin(), kVidid);
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    Outcome outcome;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return outcome;
    if (pid == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = Clock::now() + kPatience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        pollfd ready{master, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            outcome.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        char chunk[4096];
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) break;  // EIO once the program and its terminal are gone
        outcome.out.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && !outcome.timedOut) {
        outcome.status = WEXITSTATUS(status);
    }
    ::close(master);
    return outcome;
}

// DB 5 at 0x0200: 0x1234, 0x00F0, 0x0001, 4660; DB 16 at 0x1010: 100, 200, 300.
inline sim::Controller PresetController() {
    sim::Controller controller;
    controller.DefineDb(5, 0x0200);
    controller.DefineDb(16, 0x1010);
    const std::uint16_t db5[] = {0x1234, 0x00F0, 0x0001, 4660};
    for (std::uint16_t i = 0; i < 4; ++i)
        controller.SetWord(static_cast<std::uint16_t>(0x0200 + 2 * i), db5[i]);
    for (std::uint16_t i = 0; i < 3; ++i) {
        controller.SetWord(static_cast<std::uint16_t>(0x1010 + 2 * i),
                           static_cast<std::uint16_t>(100 * (i + 1)));
    }
    return controller;
}

// The simulator served on a pty, reached as ./line from the working directory;
// a fixture that paces the line sets serverOptions before SetUp.
class SimulatedController : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(directory.path().empty()) << "no temporary directory";
        server = std::make_unique<sim::PtyServer>(PresetController(), serverOptions);
        std::string error;
        ASSERT_TRUE(server->Start(error)) << error;
        EXPECT_TRUE(directory.Link("line", server->SlavePath()));
    }
    void TearDown() override {
        if (server) server->Stop();
    }

    Outcome Vidid(Args arguments, const std::vector<std::string> &environment = {}) const {
        arguments.insert(arguments.begin(), kVidid);
        return cli_test::Run(arguments, directory.path(), environment);
    }
    // The program started, for a test that talks to it while it runs.
    std::unique_ptr<Process> Started(Args arguments) const {
        arguments.insert(arguments.begin(), kVidid);
        return std::make_unique<Process>(arguments, directory.path());
    }
    std::uint16_t Word(std::uint16_t address) const {
        return server->WithController([&](sim::Controller &c) { return c.Word(address); });
    }
    void SetWord(std::uint16_t address, std::uint16_t value) const {
        server->WithController([&](sim::Controller &c) { c.SetWord(address, value); });
    }

    host::WorkingFolder directory{"vidid-test"};
    sim::PtyOptions serverOptions;
    std::unique_ptr<sim::PtyServer> server;
};

}  // namespace vidid::cli_test
