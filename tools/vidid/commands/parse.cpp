// SPDX-License-Identifier: MIT
// vidid parse: an address checked by the driver's parsers, as a host's gate.
#include <cstdio>
#include <cstring>

#include "app/command.h"
#include "app/options.h"
#include "app/session.h"
#include "commands/commands.h"
#include "output/record.h"

namespace vidid::cli {
namespace {

int Parse(const Arguments &arguments) {
    Positional(arguments, 1);
    const std::string text = arguments.positional[0];
    const OutputChoice output = OutputOption(arguments);
    const std::optional<std::int32_t> type = Signed(arguments, "--type");
    const std::optional<std::int32_t> block = Signed(arguments, "--count");
    if (type && block) UsageError(*arguments.command, "--type and --count exclude each other");
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    Address address;
    const std::int32_t result =
        block ? host.ParseBlock(text, *block, address) : host.ParseSingle(text, type, address);
    if (result != NUV_DONE) {
        return Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                    "the driver refused '" + text + "': " + host.Reason());
    }
    if (output.format != OutputFormat::Text) {
        RecordPrinter(output.format)
            .Print({Field::Text("address", text), Field::Number("db", address.db),
                    Field::Number("word", address.word),
                    address.bit >= 0 ? Field::Number("bit", address.bit) : Field::Null("bit"),
                    block ? Field::Number("count", *block) : Field::Null("count")});
        return kDone;
    }
    std::printf("DB %u, word %u, ", static_cast<unsigned>(address.db),
                static_cast<unsigned>(address.word));
    if (block) {
        std::printf("block of %d words\n", static_cast<int>(*block));
    } else if (address.bit >= 0) {
        std::printf("bit %d\n", static_cast<int>(address.bit));
    } else {
        std::printf("whole word\n");
    }
    return kDone;
}

}  // namespace

const Command &ParseCommand() {
    static const Command command = {"parse", "check an address as a gate of the host (the driver's parsers)",
     "Usage: vidid parse ADDRESS [--type N | --count N] [OPTION]...\n"
     "Has the driver check ADDRESS and shows its DB, word and bit numbers, or the\n"
     "driver's refusal (exit status 1).\n",
     Join(Join(std::vector<OptionKind>({{"--type", true, "N",
                     "the host's gate type for SingleAddressParser (default:\n"
                     "the one the address needs: 0, analog 16-bit, or 6,\n"
                     "digital)"},
                    {"--count", true, "N", "a block of N words, for BlockAddressParser"}}),
               kOutputOptions),
          kDriverOptions),
     Parse};
    return command;
}

}  // namespace vidid::cli
