// SPDX-License-Identifier: MIT
// vidid info: what GetNuvInfo tells a host, as text or as one record.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/command.h"
#include "app/options.h"
#include "app/session.h"
#include "commands/commands.h"
#include "os/terminal.h"
#include "output/record.h"
#include "os/port_names.h"
#include "output/text.h"

namespace vidid::cli {
namespace {

// Stop bits are a count, as data bits are: 1, 1.5 or 2 in a record, null for
// a code that names none.
Field StopBitsField(std::uint16_t code) {
    const std::string_view count = StopBitsName(code);
    if (count == "?") return Field::Null("stop_bits");
    return {"stop_bits", Field::Kind::Number, std::string(count)};
}

Record InfoRecord(const DriverInfo &info) {
    const char *models = info.shortName + std::strlen(info.shortName) + 1;
    return {Field::Text("short_name", info.shortName),
            Field::Text("models", models),
            Field::Text("banner", BannerText(info.banner, true)),
            Field::Number("context_size", info.contextSize),
            Field::Number("timeout_ms", static_cast<long long>(info.timeout) * 10),
            Field::Number("baud", info.lineSettings.baud),
            Field::Number("data_bits", info.lineSettings.dataBits),
            Field::Text("parity", ParityName(info.lineSettings.parity)),
            StopBitsField(info.lineSettings.stopBits),
            Field::Text("version", VIDID_VERSION)};
}

void PrintInfo(const DriverInfo &info) {
    const char *models = info.shortName + std::strlen(info.shortName) + 1;
    std::printf("%s\n", BannerText(info.banner, Utf8Output()).c_str());
    std::printf("short name    %s\n", info.shortName);
    std::printf("models        %s\n", models);
    std::printf("context size  %u bytes\n", static_cast<unsigned>(info.contextSize));
    std::printf("time-out      %u (%u ms)\n", static_cast<unsigned>(info.timeout),
                static_cast<unsigned>(info.timeout * 10U));
    std::printf("line          %u baud, %u data bits, %s parity, %s stop bits\n",
                static_cast<unsigned>(info.lineSettings.baud),
                static_cast<unsigned>(info.lineSettings.dataBits),
                ParityName(info.lineSettings.parity), StopBitsName(info.lineSettings.stopBits));
    std::printf("version       %s\n", VIDID_VERSION);
}

int Info(const Arguments &arguments) {
    NoPositional(arguments);
    const OutputChoice output = OutputOption(arguments);
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    if (output.format == OutputFormat::Text) {
        PrintInfo(host.Info());
    } else {
        RecordPrinter(output.format).Print(InfoRecord(host.Info()));
    }
    return kDone;
}

}  // namespace

const Command &InfoCommand() {
    static const Command command = {"info", "what the driver is: names, banner, context size, line defaults",
     "Usage: vidid info [OPTION]...\n"
     "Shows what GetNuvInfo tells a host: the short name, the models, the banner,\n"
     "the size of the channel context and the default line settings.\n",
     Join(kOutputOptions, kDriverOptions), Info};
    return command;
}

}  // namespace vidid::cli
