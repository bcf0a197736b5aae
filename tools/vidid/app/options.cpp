// SPDX-License-Identifier: MIT
#include "app/options.h"

#include "os/driver_library.h"
#include "os/port_names.h"

namespace vidid::cli {
namespace {

constexpr const char *kTimestampsHelp =
    "put the time of each read first: ISO 8601, local time\n"
    "with its offset from UTC (2024-05-17T14:03:07.123+02:00)";

}  // namespace

const std::vector<OptionKind> kDriverOptions = {
    {"--library", true, "PATH", DriverSearchHelp()},
    {"--driver-log", true, "L",
     "show the driver's messages on stderr: all (every level,\n"
     "from 8), errors (level 32 alone) or a level number"},
    {"--help", false, "", "show this and exit"}};

const std::vector<OptionKind> kLineOptions = {
    {"--port", true, "P", PortHelp()},
    {"--timeout", true, "T",
     "the read time-out: 40ms, 1s, 1.5s (10 ms to 60 s in\n"
     "steps of 10 ms; the driver waits 10 s at most). A bare\n"
     "number counts units of 10 ms, as it always did: 4 is 40 ms"},
    {"--baud", true, "B", "bits per second"},
    {"--data-bits", true, "N", "5 to 8"},
    {"--parity", true, "P", "none, odd, even, mark or space"},
    {"--stop-bits", true, "S", "1, 1.5 or 2"},
    {"--channel", true, "N",
     "the channel number (default 0); names the initialisation\n"
     "file VIDIDnn.INT in the working directory"},
    {"--line-trace", false, "",
     "print the line trace on stdout: time in ms, direction,\n"
     "the bytes in hex, control bytes by name"}};

const std::vector<OptionKind> kOutputOptions = {
    {"--format", true, "F",
     "text (the default), csv or json: one record a line, as\n"
     "docs/vidid.md describes; dec, hex or bin: text, with the\n"
     "words in that base (the default shows decimal and hex)"},
    {"--quiet", false, "", "print nothing; the exit status tells the outcome"}};

const OptionKind kCountOption = {"--count", true, "N",
                           "a block of N words (1 to 255) at each ADDRESS given\n"
                           "without :N"};
const OptionKind kTimestampsOption = {"--timestamps", false, "", kTimestampsHelp};

std::vector<OptionKind> Join(std::vector<OptionKind> first, const std::vector<OptionKind> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

OutputChoice OutputOption(const Arguments &arguments) {
    const std::optional<std::string> format = arguments.Value("--format");
    if (!format) return {};
    constexpr std::string_view kNames[] = {"text", "csv", "json", "dec", "hex", "bin"};
    switch (Choice(*arguments.command, "--format", *format, kNames)) {
        case 1: return {OutputFormat::Csv, ValueFormat::Decimal};
        case 2: return {OutputFormat::Json, ValueFormat::Decimal};
        case 3: return {OutputFormat::Text, ValueFormat::Decimal};
        case 4: return {OutputFormat::Text, ValueFormat::Hex};
        case 5: return {OutputFormat::Text, ValueFormat::Binary};
        default: return {};
    }
}

}  // namespace vidid::cli
