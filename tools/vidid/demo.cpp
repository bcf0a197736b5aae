// vidid demo: the simulated controller on a pty in this process, and a short
// host session against it through the driver, every step checked.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "cli.h"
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

// The pty's path can outgrow the driver's port names: the session reaches it
// through a short link in a directory of its own, where no initialisation
// file of the caller's is found either.
class LineLink {
public:
    bool Make(const std::string &target, std::string &error) {
        std::error_code code;
        previous_ = std::filesystem::current_path(code);
        std::string pattern =
            (std::filesystem::temp_directory_path(code) / "vidid-demo-XXXXXX").string();
        if (code || ::mkdtemp(pattern.data()) == nullptr) {
            error = "cannot make a working directory in " +
                    std::filesystem::temp_directory_path(code).string();
            return false;
        }
        directory_ = pattern;
        std::filesystem::create_symlink(target, std::filesystem::path(directory_) / "line", code);
        if (!code) std::filesystem::current_path(directory_, code);
        if (code) {
            error = "cannot link " + directory_ + "/line to " + target + ": " + code.message();
            return false;
        }
        return true;
    }
    ~LineLink() {
        std::error_code code;
        if (!previous_.empty()) std::filesystem::current_path(previous_, code);
        if (!directory_.empty()) std::filesystem::remove_all(directory_, code);
    }

private:
    std::filesystem::path previous_;
    std::string directory_;
};

struct Step {
    std::string title;
    // Fills what came out; false with what was wrong.
    std::function<bool(std::string &outcome, std::string &error)> run;
};

std::string Hex(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

int Demo(const Arguments &arguments) {
    if (!arguments.positional.empty()) {
        UsageError(*arguments.command, "unexpected '" + arguments.positional[0] + "'");
    }
    const bool trace = arguments.Has("--trace");

    sim::PtyServer server(PresetController());
    std::string error;
    if (!server.Start(error)) {
        return Fail(arguments, kFailed, "cannot start the simulated controller: " + error);
    }
    std::printf("simulated controller on %s\n", server.SlavePath().c_str());

    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    if (trace && !host.TraceTo(stdout)) {
        std::printf("(this driver build has no line trace)\n");
    }
    LineLink link;
    if (!link.Make(server.SlavePath(), error)) return Fail(arguments, kFailed, error);

    ChannelSettings settings;
    settings.port = "./line";
    settings.timeout = host.Info().timeout;
    settings.line = host.Info().lineSettings;

    const auto parse = [&](const std::string &text, std::optional<std::int32_t> count,
                           Address &address, std::string &failure) {
        const std::int32_t result = count ? host.ParseBlock(text, *count, address)
                                          : host.ParseSingle(text, std::nullopt, address);
        if (result != NUV_DONE) failure = "address " + text + " refused: " + host.Reason();
        return result == NUV_DONE;
    };
    const auto readWord = [&](const std::string &text, std::uint16_t expected) {
        return [&, text, expected](std::string &outcome, std::string &failure) {
            Address address;
            if (!parse(text, std::nullopt, address, failure)) return false;
            std::uint16_t value = 0;
            const std::int32_t result = host.SingleRead(address, value);
            if (result != NUV_DONE) {
                failure = "SingleRead gave " + std::to_string(result) + ": " + host.Reason();
                return false;
            }
            outcome = Describe(address, 1) + " = " +
                      (address.bit >= 0 ? std::to_string(value) : Hex(value));
            if (value != expected) {
                failure =
                    "expected " + (address.bit >= 0 ? std::to_string(expected) : Hex(expected));
                return false;
            }
            return true;
        };
    };
    // Writes, then checks the simulator's memory: the driver's word is what
    // the controller holds.
    const auto write = [&](const std::string &text, std::uint16_t value, std::uint16_t address16,
                           std::uint16_t expected) {
        return [&, text, value, address16, expected](std::string &outcome, std::string &failure) {
            Address address;
            if (!parse(text, std::nullopt, address, failure)) return false;
            const std::int32_t result = host.SingleWrite(address, value);
            if (result != NUV_DONE) {
                failure = "SingleWrite gave " + std::to_string(result) + ": " + host.Reason();
                return false;
            }
            const std::uint16_t held =
                server.WithController([&](sim::Controller &c) { return c.Word(address16); });
            outcome = (address.bit >= 0 ? std::string(value != 0 ? "set " : "cleared ")
                                        : "wrote " + Hex(value) + " to ") +
                      Describe(address, 1) + "; the controller holds " + Hex(held);
            if (held != expected) {
                failure = "expected the controller to hold " + Hex(expected);
                return false;
            }
            return true;
        };
    };

    const std::vector<Step> steps = {
        {"info (GetNuvInfo)",
         [&](std::string &outcome, std::string &failure) {
             const DriverInfo &info = host.Info();
             outcome = std::string(info.shortName) + "; context " +
                       std::to_string(info.contextSize) + " bytes; " +
                       std::to_string(info.lineSettings.baud) + " baud, parity " +
                       ParityName(info.lineSettings.parity) + ", " +
                       StopBitsName(info.lineSettings.stopBits) + " stop bits";
             if (info.contextSize != NUV_CONTEXT_SIZE) {
                 failure = "expected a context of " + std::to_string(NUV_CONTEXT_SIZE) + " bytes";
                 return false;
             }
             return true;
         }},
        {"open the line (ColdStart on ./line)",
         [&](std::string &outcome, std::string &failure) {
             const std::int32_t result = host.ColdStart(settings);
             outcome = "ColdStart gave " + std::to_string(result);
             if (result != NUV_DONE) failure = "cannot open ./line: " + host.Reason();
             return result == NUV_DONE;
         }},
        {"read a word (005000)", readWord("005000", 0x1234)},
        {"read a bit (00500104)", readWord("00500104", 1)},
        {"read a block (016000, 8 words)",
         [&](std::string &outcome, std::string &failure) {
             Address address;
             if (!parse("016000", 8, address, failure)) return false;
             std::vector<std::uint16_t> values;
             const std::int32_t result = host.BlockRead(address, 8, values);
             if (result != NUV_DONE) {
                 failure = "BlockRead gave " + std::to_string(result) + ": " + host.Reason();
                 return false;
             }
             outcome = Describe(address, values.size()) + " =";
             for (const std::uint16_t value : values) outcome += " " + std::to_string(value);
             if (values != kPresets[1].words) {
                 failure = "expected 100 200 300 400 500 600 700 800";
                 return false;
             }
             return true;
         }},
        {"write a word (020003 = 0x1010)", write("020003", 0x1010, 0x0406, 0x1010)},
        {"read it back (020003)", readWord("020003", 0x1010)},
        {"set a bit (02000415)", write("02000415", 1, 0x0408, 0x80F0)},
        {"read it back (02000415)", readWord("02000415", 1)},
        {"clear the bit (02000415)", write("02000415", 0, 0x0408, 0x00F0)},
        {"read it back (02000415)", readWord("02000415", 0)},
        {"close the line (CloseCom)",
         [&](std::string &outcome, std::string &failure) {
             const std::int32_t result = host.CloseCom();
             outcome = "CloseCom gave " + std::to_string(result);
             if (result != NUV_DONE) failure = "the port did not close";
             return result == NUV_DONE;
         }},
    };

    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::printf("[%zu] %s\n", i + 1, steps[i].title.c_str());
        std::fflush(stdout);
        std::string outcome;
        std::string failure;
        const bool passed = steps[i].run(outcome, failure);
        std::printf("    %s%s%s\n", outcome.c_str(), outcome.empty() ? "" : ": ",
                    passed ? "ok" : "FAILED");
        std::fflush(stdout);
        if (!passed) {
            return Fail(
                arguments, kFailed,
                "step " + std::to_string(i + 1) + " (" + steps[i].title + ") failed: " + failure);
        }
    }
    std::printf("all %zu steps gave the expected results\n", steps.size());
    return kDone;
}

}  // namespace vidid::cli
