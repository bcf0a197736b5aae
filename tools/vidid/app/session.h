// SPDX-License-Identifier: MIT
// The steps every command that talks to the driver shares: load it, take the
// line settings, open the channel, report a failure, and -q.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/arguments.h"
#include "app/options.h"
#include "driver/host.h"
#include "output/record.h"

namespace vidid::cli {

// -q: nothing on stdout, no error lines; the exit status says it all. Usage
// errors are still shown, since they are the caller's to fix.
void SetQuiet(bool quiet);
bool Quiet();

// Prints one line, "vidid CMD: message", on stderr (not with -q) and returns the status.
int Fail(const Arguments &arguments, int status, const std::string &message);

// Loads the driver named by --library (or the one FindDriver finds) and
// applies --driver-log; on failure, the status to exit with.
std::optional<int> StartHost(const Arguments &arguments, Host &host);
// --line-trace: the line trace on stdout, each line after the label
// ("press1: ") where several lines trace at once.
void StartTrace(const Arguments &arguments, Host &host, const std::string &label = {});

// The channel from --port and the line options, defaults from GetNuvInfo.
// A name the driver cannot take, and line settings the platform cannot do,
// are usage errors that say what is allowed.
ChannelSettings LineSettingsFrom(const Arguments &arguments, const DriverInfo &info);

// ColdStart with the port opened at once. When it fails, what kept the port
// from opening, and the fix; the status to exit with.
std::optional<int> OpenChannel(const Arguments &arguments, Host &host,
                               const ChannelSettings &settings);
int CloseChannel(const Arguments &arguments, Host &host, const ChannelSettings &settings);

// The hint for a failed call on the open channel: the advice, and after a
// receive failed first the other programs that have the port open and take
// the driver's bytes (or how to see those this user cannot).
std::string Hint(Cause cause, std::string_view advice, const ChannelSettings &settings);

// True when text output may redraw lines in place: on a terminal, and with
// nothing else (a line trace, the driver's messages) printing between them.
bool Redraws(const Arguments &arguments, OutputFormat format);

// How watch shows its rounds, for gates and for a plant's tags alike.
struct WatchOutput {
    OutputChoice output;
    bool timestamps = false;
    bool changes = false;  // only rounds that changed something
    bool inPlace = false;  // the table redrawn on a terminal
};
WatchOutput WatchOutputOf(const Arguments &arguments);

}  // namespace vidid::cli
