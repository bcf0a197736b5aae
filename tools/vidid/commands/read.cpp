// SPDX-License-Identifier: MIT
// vidid read: each gate read once, in the order given, on one channel.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/command.h"
#include "app/gates.h"
#include "app/options.h"
#include "app/session.h"
#include "commands/commands.h"
#include "output/rows.h"

namespace vidid::cli {
namespace {

int Read(const Arguments &arguments) {
    if (arguments.Has("--config")) return ReadTags(arguments);
    if (arguments.positional.empty()) UsageError(*arguments.command, "missing ADDRESS");
    const OutputChoice output = OutputOption(arguments);
    const bool timestamps = arguments.Has("--timestamps");
    Host host;
    ChannelSettings settings;
    std::vector<Gate> gates;
    if (const std::optional<int> failed = PrepareGates(arguments, host, settings, gates))
        return *failed;
    StartTrace(arguments, host);
    if (const std::optional<int> failed = OpenChannel(arguments, host, settings)) return *failed;

    // Every gate is read, in the order given; a failed one does not stop the others.
    RecordPrinter printer(output.format);
    int status = kDone;
    for (const Gate &gate : gates) {
        const Reading reading = ReadGate(host, gate);
        if (output.format != OutputFormat::Text) {
            for (const Record &record : ValueRecords(gate.address, Words(gate), reading, timestamps))
                printer.Print(record);
        } else {
            for (const std::string &row : TextRows(gate, reading, output.base, timestamps))
                std::printf("%s\n", row.c_str());
            std::fflush(stdout);
        }
        if (reading.result == NUV_DONE) continue;
        const int failed = reading.result == NUV_REFUSED ? kRefused : kFailed;
        status = std::max(status, failed);
        Fail(arguments, failed,
             FailureText("reading " + Describe(gate.address, Words(gate)) + " failed", reading.reason,
                         Hint(reading.cause, reading.hint, settings)));
    }
    const int closed = CloseChannel(arguments, host, settings);
    return status != kDone ? status : closed;
}

}  // namespace

const Command &ReadCommand() {
    static const std::string help =
        "Usage: vidid read --port P ADDRESS[:N]... [OPTION]...\n" +
        std::string(PlantOptions().empty() ? "" : "       vidid read --config FILE [TAG]... [OPTION]...\n") +
        "Reads each ADDRESS in the order given, on one channel: a word or a bit\n"
        "(SingleRead), or with :N a block of N words (BlockRead). Prints one row a word:\n"
        "DB, word number and value. A gate that fails does not stop the others; it is\n"
        "reported on stderr with the driver's reason and what to check, and the exit\n"
        "status is then 2.\n" +
        PlantHelp("read");
    static const Command command = {"read", "read words, bits and blocks of words", help,
     Join(Join(Join(Join(std::vector<OptionKind>({kCountOption, kTimestampsOption}), PlantOptions()),
                    kOutputOptions),
               kLineOptions),
          kDriverOptions),
     Read};
    return command;
}

}  // namespace vidid::cli
