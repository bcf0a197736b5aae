// SPDX-License-Identifier: MIT
// vidid demo: the simulated controller on a pty in this process, and a short
// host session against it through the driver, every step checked.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/session.h"
#include "commands/commands.h"
#include "driver/host.h"
#include "os/port_names.h"
#include "output/rows.h"
#include "host/working_folder.h"
#include "sim/controller.h"
#include "sim/pty_server.h"

namespace vidid::cli {
namespace {

// The preset memory: words read as they stand, and room for the writes.
struct Preset {
    std::uint8_t db;
    std::uint16_t start;
    std::vector<std::uint16_t> words;
};
const std::vector<Preset> kPresets = {
    {5, 0x0200, {0x1234, 0x00F0, 0x1010, 1000}},
    // A start address of DLE bytes, doubled in the query's reply.
    {16, 0x1010, {100, 200, 300, 400, 500, 600, 700, 800}},
    {20, 0x0400, {0, 0, 0, 0, 0x00F0}},
};

sim::Controller PresetController() {
    sim::Controller controller;
    for (const Preset &preset : kPresets) {
        controller.DefineDb(preset.db, preset.start);
        for (std::size_t i = 0; i < preset.words.size(); ++i) {
            controller.SetWord(static_cast<std::uint16_t>(preset.start + 2 * i), preset.words[i]);
        }
    }
    return controller;
}

// What one step showed, and what was wrong with it (empty when it passed).
struct Outcome {
    std::string shown;
    std::string failure;
};

std::string Hex(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

// A word gate shows as hex, a bit as 0 or 1.
std::string Shown(const Address &address, std::uint16_t value) {
    return address.bit >= 0 ? std::to_string(value) : Hex(value);
}

// The steps of the session, each a plain call against the driver.
class Session {
public:
    Session(Host &host, sim::PtyServer &server) : host_(host), server_(server) {}

    Outcome Info() const {
        const DriverInfo &info = host_.Info();
        Outcome out{std::string(info.shortName) + "; context " + std::to_string(info.contextSize) +
                        " bytes; " + std::to_string(info.lineSettings.baud) + " baud, parity " +
                        ParityName(info.lineSettings.parity) + ", " +
                        StopBitsName(info.lineSettings.stopBits) + " stop bits",
                    ""};
        if (info.contextSize != NUV_CONTEXT_SIZE) {
            out.failure = "expected a context of " + std::to_string(NUV_CONTEXT_SIZE) + " bytes";
        }
        return out;
    }

    Outcome Open(const ChannelSettings &settings) const {
        const std::int32_t result = host_.ColdStart(settings);
        return {"ColdStart gave " + std::to_string(result),
                result == NUV_DONE ? "" : "cannot open " + settings.port + ": " + host_.Reason()};
    }

    Outcome ReadWord(const std::string &text, std::uint16_t expected) const {
        Address address;
        if (std::string refused = Parse(text, std::nullopt, address); !refused.empty()) {
            return {"", refused};
        }
        std::uint16_t value = 0;
        const std::int32_t result = host_.SingleRead(address, value);
        if (result != NUV_DONE) return {"", Gave("SingleRead", result)};
        return {Describe(address, 1) + " = " + Shown(address, value),
                value == expected ? "" : "expected " + Shown(address, expected)};
    }

    Outcome ReadBlock(const std::string &text, const std::vector<std::uint16_t> &expected) const {
        Address address;
        const auto count = static_cast<std::int32_t>(expected.size());
        if (std::string refused = Parse(text, count, address); !refused.empty()) {
            return {"", refused};
        }
        std::vector<std::uint16_t> values;
        const std::int32_t result = host_.BlockRead(address, count, values);
        if (result != NUV_DONE) return {"", Gave("BlockRead", result)};
        std::string shown = Describe(address, values.size()) + " =";
        std::string wanted = "expected";
        for (const std::uint16_t value : values) shown += " " + std::to_string(value);
        for (const std::uint16_t value : expected) wanted += " " + std::to_string(value);
        return {shown, values == expected ? "" : wanted};
    }

    // Writes, then checks the simulator's memory: the driver's word is what
    // the controller holds.
    Outcome Write(const std::string &text, std::uint16_t value, std::uint16_t at,
                  std::uint16_t expected) const {
        Address address;
        if (std::string refused = Parse(text, std::nullopt, address); !refused.empty()) {
            return {"", refused};
        }
        const std::int32_t result = host_.SingleWrite(address, value);
        if (result != NUV_DONE) return {"", Gave("SingleWrite", result)};
        const std::uint16_t held =
            server_.WithController([&](sim::Controller &c) { return c.Word(at); });
        const std::string what = address.bit >= 0 ? std::string(value != 0 ? "set " : "cleared ")
                                                  : "wrote " + Hex(value) + " to ";
        return {what + Describe(address, 1) + "; the controller holds " + Hex(held),
                held == expected ? "" : "expected the controller to hold " + Hex(expected)};
    }

    Outcome Close() const {
        const std::int32_t result = host_.CloseCom();
        return {"CloseCom gave " + std::to_string(result),
                result == NUV_DONE ? "" : "the port did not close"};
    }

private:
    // Empty when the driver accepted the address, else why not.
    std::string Parse(const std::string &text, std::optional<std::int32_t> count,
                      Address &address) const {
        const std::int32_t result = count ? host_.ParseBlock(text, *count, address)
                                          : host_.ParseSingle(text, std::nullopt, address);
        return result == NUV_DONE ? "" : "address " + text + " refused: " + host_.Reason();
    }
    std::string Gave(const char *operation, std::int32_t result) const {
        return std::string(operation) + " gave " + std::to_string(result) + ": " + host_.Reason();
    }

    Host &host_;
    sim::PtyServer &server_;
};

// Prints each step as it ends; remembers the first that failed.
class Checker {
public:
    bool operator()(const std::string &title, const Outcome &outcome) {
        ++steps_;
        const bool passed = outcome.failure.empty();
        std::printf("[%d] %s\n    %s%s%s\n", steps_, title.c_str(), outcome.shown.c_str(),
                    outcome.shown.empty() ? "" : ": ", passed ? "ok" : "FAILED");
        std::fflush(stdout);
        if (!passed) {
            failure_ = "step " + std::to_string(steps_) + " (" + title + ") failed: " +
                       outcome.failure;
        }
        return passed;
    }
    int steps() const { return steps_; }
    const std::string &failure() const { return failure_; }

private:
    int steps_ = 0;
    std::string failure_;
};

}  // namespace

int RunDemo(const Arguments &arguments) {
    NoPositional(arguments);
    sim::PtyServer server(PresetController());
    std::string error;
    if (!server.Start(error)) {
        return Fail(arguments, kFailed, "cannot start the simulated controller: " + error);
    }
    std::printf("simulated controller on %s\n", server.SlavePath().c_str());

    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    StartTrace(arguments, host);
    // The pty's path can outgrow the driver's port names: the session reaches
    // it through a short link in a folder of its own, where no initialisation
    // file of the caller's is found either.
    const host::WorkingFolder folder("vidid-demo");
    if (!folder.Ok()) return Fail(arguments, kFailed, "cannot make a working folder");
    if (!folder.Link("line", server.SlavePath())) {
        return Fail(arguments, kFailed,
                    "cannot link " + folder.path() + "/line to " + server.SlavePath());
    }

    ChannelSettings settings;
    settings.port = "./line";
    settings.timeout = host.Info().timeout;
    settings.line = host.Info().lineSettings;

    // Each step runs only when the one before passed.
    const Session session(host, server);
    Checker check;
    const bool passed =
        check("info (GetNuvInfo)", session.Info()) &&
        check("open the line (ColdStart on ./line)", session.Open(settings)) &&
        check("read a word (005000)", session.ReadWord("005000", 0x1234)) &&
        check("read a bit (00500104)", session.ReadWord("00500104", 1)) &&
        check("read a block (016000, 8 words)", session.ReadBlock("016000", kPresets[1].words)) &&
        check("write a word (020003 = 0x1010)", session.Write("020003", 0x1010, 0x0406, 0x1010)) &&
        check("read it back (020003)", session.ReadWord("020003", 0x1010)) &&
        check("set a bit (02000415)", session.Write("02000415", 1, 0x0408, 0x80F0)) &&
        check("read it back (02000415)", session.ReadWord("02000415", 1)) &&
        check("clear the bit (02000415)", session.Write("02000415", 0, 0x0408, 0x00F0)) &&
        check("read it back (02000415)", session.ReadWord("02000415", 0)) &&
        check("close the line (CloseCom)", session.Close());
    if (!passed) return Fail(arguments, kFailed, check.failure());
    std::printf("all %d steps gave the expected results\n", check.steps());
    return kDone;
}

}  // namespace vidid::cli
