// SPDX-License-Identifier: MIT
#include "app/session.h"

#include <cstdio>

#include "app/command.h"
#include "os/driver_library.h"
#include "os/port_diagnosis.h"
#include "os/port_names.h"
#include "os/terminal.h"
#include "output/text.h"

namespace vidid::cli {
namespace {

constexpr std::uint64_t kTimeoutUnitMs = 10;
constexpr std::uint64_t kMaxTimeoutMs = 60000;     // as before: 6000 units
constexpr std::uint64_t kDriverMaxTimeoutMs = 10000;  // what the driver applies at most

bool quietMode = false;

}  // namespace

void SetQuiet(bool quiet) { quietMode = quiet; }
bool Quiet() { return quietMode; }

int Fail(const Arguments &arguments, int status, const std::string &message) {
    if (!quietMode) {
        std::fprintf(stderr, "vidid %s: %s\n", arguments.command->name.data(), message.c_str());
    }
    return status;
}

std::optional<int> StartHost(const Arguments &arguments, Host &host) {
    std::int32_t showLevel = INT32_MAX;
    if (const std::optional<std::string> level = arguments.Value("--driver-log")) {
        std::uint32_t number = 0;
        // trace and error are the names of earlier versions.
        if (*level == "all" || *level == "trace") {
            showLevel = NUV_LOG_TRACE;
        } else if (*level == "errors" || *level == "error") {
            showLevel = NUV_LOG_ERROR;
        } else if (ParseNumber(*level, INT32_MAX, number)) {
            showLevel = static_cast<std::int32_t>(number);
        } else {
            UsageError(*arguments.command, "--driver-log: '" + *level +
                                               "' is none of all (8), errors (32) or a level");
        }
    }
    std::string path = arguments.Value("--library").value_or("");
    if (path.empty()) {
        std::string tried;
        path = FindDriver(tried);
        if (path.empty()) {
            return Fail(arguments, kFailed,
                        "cannot find the driver: tried " + tried +
                            "; install it, or name it with --library PATH");
        }
    } else if (!IsFile(path)) {
        return Fail(arguments, kFailed,
                    "cannot load the driver: no file '" + path + "'; check --library");
    }
    // A file that sets a gap, or has a line the driver cannot take, changes the
    // line: that is said whether or not the driver's messages were asked for.
    host.ShowMessages(showLevel, !quietMode);
    std::string error;
    if (!host.Start(path, error)) {
        return Fail(arguments, kFailed, "cannot load the driver: " + error);
    }
    return std::nullopt;
}

void StartTrace(const Arguments &arguments, Host &host, const std::string &label) {
    if (!arguments.Has("--line-trace")) return;
    // One printf a line: lines of several lines' traces do not mix within a line.
    const bool traced = host.TraceTo([label](std::uint32_t relativeMs, bool toController,
                                             std::span<const std::uint8_t> bytes) {
        for (const std::string &line : TraceLines(relativeMs, toController, bytes)) {
            std::printf("%s%s\n", label.c_str(), line.c_str());
        }
        std::fflush(stdout);
    });
    if (!traced && !quietMode) {
        std::fprintf(stderr, "vidid %s: this driver build has no line trace\n",
                     arguments.command->name.data());
    }
}

bool Redraws(const Arguments &arguments, OutputFormat format) {
    return format == OutputFormat::Text && LiveTerminal() && !quietMode &&
           !arguments.Has("--line-trace") && !arguments.Has("--driver-log");
}

ChannelSettings LineSettingsFrom(const Arguments &arguments, const DriverInfo &info) {
    const Command &command = *arguments.command;
    ChannelSettings settings;
    settings.given = arguments.Value("--port").value_or("");
    if (settings.given.empty()) {
        UsageError(command, std::string("--port is required: the serial device, as ") +
                                PortExamples() + " ('vidid ports' lists them)");
    }
    std::string advice;
    settings.port = DriverPortName(settings.given, advice);
    if (settings.port.empty()) UsageError(command, "--port: " + advice);

    const std::uint64_t timeoutMs =
        Duration(arguments, "--timeout", kTimeoutUnitMs, kTimeoutUnitMs, kMaxTimeoutMs,
                 info.timeout * kTimeoutUnitMs);
    if (timeoutMs % kTimeoutUnitMs != 0) {
        UsageError(command, "--timeout: '" + *arguments.Value("--timeout") +
                                "' is not a whole number of 10 ms, the driver's unit");
    }
    settings.timeout = static_cast<std::uint32_t>(timeoutMs / kTimeoutUnitMs);
    if (timeoutMs > kDriverMaxTimeoutMs && !quietMode) {
        std::fprintf(stderr, "vidid %s: --timeout %s is more than the driver waits, 10 s; it uses 10 s\n",
                     command.name.data(), MillisecondsText(timeoutMs).c_str());
    }
    settings.line = info.lineSettings;
    settings.line.baud =
        static_cast<std::uint16_t>(Unsigned(arguments, "--baud", 1, 65535, info.lineSettings.baud));
    settings.line.dataBits = static_cast<std::uint16_t>(
        Unsigned(arguments, "--data-bits", 5, 8, info.lineSettings.dataBits));
    if (const std::optional<std::string> stop = arguments.Value("--stop-bits")) {
        constexpr std::string_view kStops[] = {"1", "1.5", "2"};
        settings.line.stopBits = Choice(command, "--stop-bits", *stop, kStops);
    }
    if (const std::optional<std::string> parity = arguments.Value("--parity")) {
        constexpr std::string_view kParities[] = {"none", "odd", "even", "mark", "space"};
        settings.line.parity = Choice(command, "--parity", *parity, kParities);
    }
    if (const std::string refusal = LineRefusal(settings.line); !refusal.empty()) {
        UsageError(command, refusal);
    }
    settings.channel = Unsigned(arguments, "--channel", 0, UINT32_MAX, 0);
    return settings;
}

std::optional<int> OpenChannel(const Arguments &arguments, Host &host,
                               const ChannelSettings &settings) {
    const std::int32_t result = host.ColdStart(settings);
    if (result == NUV_DONE) return std::nullopt;
    const std::string why = quietMode ? std::string()
                                      : WhyNotOpened(settings.given, settings.port, settings.line);
    return Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                "cannot open port '" + settings.given + "': " + why);
}

std::string Hint(Cause cause, std::string_view advice, const ChannelSettings &settings) {
    if (cause != Cause::kNoAnswer && cause != Cause::kPartReply && cause != Cause::kWrongReply) {
        return std::string(advice);
    }
    const PortSharers sharers = SharersOf(settings.port);
    if (!sharers.seen.empty()) return sharers.seen + "; if it still fails, " + std::string(advice);
    if (!sharers.unseen.empty()) return std::string(advice) + " " + sharers.unseen;
    return std::string(advice);
}

int CloseChannel(const Arguments &arguments, Host &host, const ChannelSettings &settings) {
    if (host.CloseCom() == NUV_DONE) return kDone;
    return Fail(arguments, kFailed, "port '" + settings.given + "' could not be closed");
}

WatchOutput WatchOutputOf(const Arguments &arguments) {
    WatchOutput shown;
    shown.output = OutputOption(arguments);
    shown.timestamps = arguments.Has("--timestamps");
    shown.changes = arguments.Has("--changes");
    // A log of changes is appended, to be read back.
    shown.inPlace = Redraws(arguments, shown.output.format) && !shown.changes;
    return shown;
}

}  // namespace vidid::cli
