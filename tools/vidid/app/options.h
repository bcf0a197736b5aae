// SPDX-License-Identifier: MIT
// The options the commands share, for their rows of the table and the help,
// and the output they choose.
#pragma once

#include <vector>

#include "app/arguments.h"
#include "output/record.h"
#include "output/text.h"

namespace vidid::cli {

extern const std::vector<OptionKind> kDriverOptions;  // --library, --driver-log, --help
extern const std::vector<OptionKind> kLineOptions;    // --port, --timeout, ... --line-trace
extern const std::vector<OptionKind> kOutputOptions;  // --format, --quiet
extern const OptionKind kCountOption;                 // --count N
extern const OptionKind kTimestampsOption;            // --timestamps
std::vector<OptionKind> Join(std::vector<OptionKind> first, const std::vector<OptionKind> &second);

// --format: text, csv or json; dec, hex or bin choose the base of text output,
// as they did before there was anything but text.
struct OutputChoice {
    OutputFormat format = OutputFormat::Text;
    ValueFormat base = ValueFormat::Both;
};
OutputChoice OutputOption(const Arguments &arguments);

}  // namespace vidid::cli
