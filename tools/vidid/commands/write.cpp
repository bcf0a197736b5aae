// SPDX-License-Identifier: MIT
// vidid write: a word written, or a bit set or cleared, and checked.
#include <chrono>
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

int Write(const Arguments &arguments) {
    if (arguments.Has("--config")) return WriteTag(arguments);
    Positional(arguments, 2);
    const std::string text = arguments.positional[0];
    const std::string valueText = arguments.positional[1];
    const OutputChoice output = OutputOption(arguments);
    std::uint32_t value = 0;
    if (!ParseNumber(valueText, 65535, value)) {
        UsageError(*arguments.command,
                   "VALUE: '" + valueText + "' is not a word from 0 to 65535 (decimal or 0x hex)");
    }
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    const ChannelSettings settings = LineSettingsFrom(arguments, host.Info());
    Address address;
    if (const std::optional<int> refused =
            CheckAddress(arguments, host, text, std::nullopt, address)) {
        return *refused;
    }
    if (address.bit >= 0 && value > 1) {
        UsageError(*arguments.command, "VALUE: '" + valueText + "' for the bit " + text +
                                           " must be 0 (clear) or 1 (set)");
    }
    StartTrace(arguments, host);
    if (const std::optional<int> failed = OpenChannel(arguments, host, settings)) return *failed;
    const auto word = static_cast<std::uint16_t>(value);
    const std::int32_t result = host.SingleWrite(address, word);
    if (result != NUV_DONE) {
        const Diagnosis diagnosis = host.Diagnose(result);
        const int status = Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                                FailureText("writing " + Describe(address, 1) + " failed",
                                            diagnosis.reason,
                                            Hint(diagnosis.cause, diagnosis.advice, settings)));
        CloseChannel(arguments, host, settings);
        return status;
    }
    if (output.format != OutputFormat::Text) {
        Reading written;
        written.values = {word};
        written.when = std::chrono::system_clock::now();
        for (const Record &record : ValueRecords(address, 1, written, false))
            RecordPrinter(output.format).Print(record);
    } else if (address.bit >= 0) {
        std::printf("%s %s\n", value != 0 ? "set" : "cleared", Describe(address, 1).c_str());
    } else {
        char both[24];
        std::snprintf(both, sizeof both, "%u (0x%04X)", value, value);
        std::printf("wrote %s to %s\n",
                    output.base == ValueFormat::Both ? both : WordText(word, output.base).c_str(),
                    Describe(address, 1).c_str());
    }
    return CloseChannel(arguments, host, settings);
}

}  // namespace

const Command &WriteCommand() {
    static const std::string help =
        "Usage: vidid write --port P ADDRESS VALUE [OPTION]...\n" +
        std::string(PlantOptions().empty() ? "" : "       vidid write --config FILE TAG VALUE [OPTION]...\n") +
        "Writes VALUE (0 to 65535, decimal or 0x hex) into the word at ADDRESS, or for\n"
        "a bit address sets (1) or clears (0) the bit.\n" +
        PlantHelp("write");
    static const Command command = {"write", "write a word, or set or clear a bit", help,
     Join(Join(Join(PlantOptions(), kOutputOptions), kLineOptions), kDriverOptions), Write};
    return command;
}

}  // namespace vidid::cli
