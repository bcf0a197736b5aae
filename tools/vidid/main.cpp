// vidid: the driver's command-line host for integrators. It loads the driver
// (libvidid.so, VIDID.DLL) at run time and calls NuvMain exactly as a host application would.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "driver_library.h"
#include "scan.h"
#include "serve.h"
#include "terminal.h"

namespace vidid::cli {
namespace {

constexpr const char *kLineHeading = "Line options (defaults: what the driver announces):\n";
constexpr const char *kLineHelp =
    "  --timeout T       read time-out, in units of 10 ms (1 to 6000)\n"
    "  --baud B          bits per second (1 to 65535)\n"
    "  --data-bits N     5 to 8\n"
    "  --parity P        none, odd, even, mark or space\n"
    "  --stop-bits S     1, 1.5 or 2\n"
    "  --channel N       the channel number; names the initialisation file\n"
    "                    VIDIDnn.INT in the working directory (default 0)\n"
    "  --trace           print the line trace: time, direction, bytes, control bytes\n";
constexpr const char *kDriverHelp =
    "  --library PATH    the driver (default: %s)\n"
    "  --log-level L     show the driver's messages: trace (8, all of them) or error (32)\n"
    "  --help            show this and exit\n";
constexpr const char *kExitHelp = "Exit status: 0 done, 1 refused, 2 failed, 64 usage error.\n";

constexpr const char *kGeneralHelp =
    "Usage: vidid COMMAND [OPTION]...\n"
    "The command-line host of the VIDID driver for Siemens S5 95U, 100U and 115U\n"
    "controllers on their programming port.\n\n"
    "Commands:\n"
    "%s"
    "\nAn ADDRESS is DDDWWW or DDDWWWBB: DB number, data word number and an optional\n"
    "bit number, as in 005003 or 00500304.\n"
    "Run 'vidid COMMAND --help' for the options of a command.\n";

// A dialogue that failed in all its attempts: the driver's own reason, and where to look.
int DialogueFailed(const Arguments &arguments, Host &host, const std::string &what,
                   std::int32_t result) {
    const std::string reason = host.Reason();
    return Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                what + " failed" + (reason.empty() ? "" : " (" + reason + ")") +
                    ": check the cable, the line settings and that the controller runs");
}

int CloseChannel(const Arguments &arguments, Host &host, const ChannelSettings &settings) {
    if (host.CloseCom() == NUV_DONE) return kDone;
    return Fail(arguments, kFailed, "port '" + settings.port + "' could not be closed");
}

void StartTrace(const Arguments &arguments, Host &host) {
    if (arguments.Has("--trace") && !host.TraceTo(stdout)) {
        std::fprintf(stderr, "vidid %s: this driver build has no line trace\n",
                     arguments.command->name.data());
    }
}

std::string OneAddress(const Arguments &arguments, std::size_t words) {
    const std::size_t given = arguments.positional.size();
    if (given != words) {
        UsageError(*arguments.command,
                   given < words ? std::string("missing ") + (given == 0 ? "ADDRESS" : "VALUE")
                                 : "unexpected '" + arguments.positional[words] + "'");
    }
    return arguments.positional[0];
}

}  // namespace

int Info(const Arguments &arguments) {
    if (!arguments.positional.empty()) {
        UsageError(*arguments.command, "unexpected '" + arguments.positional[0] + "'");
    }
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    const DriverInfo &info = host.Info();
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
    return kDone;
}

int Parse(const Arguments &arguments) {
    const std::string text = OneAddress(arguments, 1);
    const std::optional<std::int32_t> type = Signed(arguments, "--type");
    const std::optional<std::int32_t> block = Signed(arguments, "--block");
    if (type && block) UsageError(*arguments.command, "--type and --block exclude each other");
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    Address address;
    const std::int32_t result =
        block ? host.ParseBlock(text, *block, address) : host.ParseSingle(text, type, address);
    if (result != NUV_DONE) {
        return Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                    "the driver refused '" + text + "': " + host.Reason());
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

int Read(const Arguments &arguments) {
    const std::string text = OneAddress(arguments, 1);
    const ValueFormat format = FormatOption(arguments);
    std::optional<std::int32_t> count;
    if (arguments.Has("--count")) {
        count = static_cast<std::int32_t>(Unsigned(arguments, "--count", 1, 255, 1));
    }
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    const ChannelSettings settings = LineSettingsFrom(arguments, host.Info());
    Address address;
    if (const std::optional<int> refused = CheckAddress(arguments, host, text, count, address)) {
        return *refused;
    }
    StartTrace(arguments, host);
    if (const std::optional<int> failed = OpenChannel(arguments, host, settings)) return *failed;
    std::vector<std::uint16_t> values;
    std::int32_t result = NUV_DONE;
    if (count) {
        result = host.BlockRead(address, *count, values);
    } else {
        std::uint16_t value = 0;
        result = host.SingleRead(address, value);
        values.push_back(value);
    }
    if (result != NUV_DONE) {
        const int status = DialogueFailed(
            arguments, host,
            "reading " + Describe(address, static_cast<std::size_t>(count.value_or(1))), result);
        CloseChannel(arguments, host, settings);
        return status;
    }
    for (const std::string &row : ValueRows(address, values, format))
        std::printf("%s\n", row.c_str());
    return CloseChannel(arguments, host, settings);
}

int Write(const Arguments &arguments) {
    const std::string text = OneAddress(arguments, 2);
    const std::string valueText = arguments.positional[1];
    const ValueFormat format = FormatOption(arguments);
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
        const int status =
            DialogueFailed(arguments, host, "writing " + Describe(address, 1), result);
        CloseChannel(arguments, host, settings);
        return status;
    }
    if (address.bit >= 0) {
        std::printf("%s %s\n", value != 0 ? "set" : "cleared", Describe(address, 1).c_str());
    } else {
        char both[24];
        std::snprintf(both, sizeof both, "%u (0x%04X)", value, value);
        std::printf("wrote %s to %s\n",
                    format == ValueFormat::Both ? both : WordText(word, format).c_str(),
                    Describe(address, 1).c_str());
    }
    return CloseChannel(arguments, host, settings);
}

namespace {

const std::vector<Command> &Commands() {
    static const std::vector<Command> commands = {
        {"info", "what the driver is: names, banner, context size, default line settings",
         "Usage: vidid info [OPTION]...\n"
         "Shows what GetNuvInfo tells a host: the short name, the models, the banner,\n"
         "the size of the channel context and the default line settings.\n\n"
         "Options:\n",
         kDriverOptions, Info},
        {"parse", "check an address as a gate of the host (the driver's parsers)",
         "Usage: vidid parse ADDRESS [--type N | --block N] [OPTION]...\n"
         "Has the driver check ADDRESS and shows its DB, word and bit numbers, or the\n"
         "driver's refusal (exit status 1).\n\n"
         "Options:\n"
         "  --type N          the host's gate type for SingleAddressParser (default: the\n"
         "                    one the address needs: 0, analog 16-bit, or 6, digital)\n"
         "  --block N         a block of N words, for BlockAddressParser\n",
         Join({{"--type", true}, {"--block", true}}, kDriverOptions), Parse},
        {"read", "read a word, a bit or a block of words",
         "Usage: vidid read --port P ADDRESS [--count N] [OPTION]...\n"
         "Reads the word or bit at ADDRESS (SingleRead), or N words from it (BlockRead),\n"
         "and prints one row a word: DB, word number and value.\n\n"
         "Options:\n"
         "  --count N         read a block of N words (1 to 255)\n"
         "  --format F        dec, hex or bin (default: decimal and hex)\n",
         Join(Join({{"--count", true}, {"--format", true}}, kLineOptions), kDriverOptions), Read},
        {"write", "write a word, or set or clear a bit",
         "Usage: vidid write --port P ADDRESS VALUE [OPTION]...\n"
         "Writes VALUE (0 to 65535, decimal or 0x hex) into the word at ADDRESS, or for\n"
         "a bit address sets (1) or clears (0) the bit.\n\n"
         "Options:\n"
         "  --format F        how the written word is shown: dec, hex or bin\n",
         Join(Join({{"--format", true}}, kLineOptions), kDriverOptions), Write},
        {"watch", "poll an address and show a live table",
         "Usage: vidid watch --port P ADDRESS [--count N] [--interval MS] [--rounds R]\n"
         "Reads ADDRESS (or N words from it) every MS milliseconds and redraws the values\n"
         "in place, with a status line: rounds, failed rounds, retries (further attempts\n"
         "the driver needed), last and median round-trip time. When the output is not a\n"
         "terminal, or with --trace or --log-level, every round is appended instead.\n"
         "Ctrl-C ends it; the port is closed. Exit status 2 when a round failed.\n\n"
         "Options:\n"
         "  --count N         watch a block of N words (1 to 255)\n"
         "  --interval MS     from the start of one round to the next (default 1000)\n"
         "  --rounds R        stop after R rounds (default 0: until Ctrl-C)\n"
         "  --format F        dec, hex or bin (default: decimal and hex)\n",
         Join(
             Join({{"--count", true}, {"--interval", true}, {"--rounds", true}, {"--format", true}},
                  kLineOptions),
             kDriverOptions),
         Watch},
        {"scan", "find the DBs the controller has, with their first words",
         "Usage: vidid scan --port P [--from N] [--to M] [OPTION]...\n"
         "Reads data word 0 of each DB from N to M (a SingleRead each, on one channel\n"
         "opened for the whole scan) and prints a row for each DB that answers, with\n"
         "the word in decimal and hex, then a summary: DBs found, DBs that failed and\n"
         "the time taken. On a terminal a progress bar shows the DB being tried, the\n"
         "DBs found so far and the time left. When the output is not a terminal, or\n"
         "with --trace or --log-level, only the rows and the summary are printed.\n"
         "Ctrl-C stops the scan once the DB being tried is done, with the summary so far.\n\n"
         "A DB that the controller lacks costs the driver's five attempts: a 550 ms\n"
         "line break before the third, and in every attempt the controller leaves\n"
         "unanswered a wait of the read time-out. That is 0.6 to 0.8 s a DB at the\n"
         "default time-out (4, 40 ms): about 2.5 to 3.5 minutes for DB 0 to 255. A\n"
         "short --timeout (2, 20 ms) speeds the scan up when the controller stays\n"
         "silent; too short a one lets DBs that exist fail. --from and --to narrow it.\n\n"
         "Exit status 0 when the scan ran, to its end or to Ctrl-C, found DBs or not;\n"
         "1 when the port cannot be opened; 2 when no DB got any answer at all (a silent\n"
         "or garbled line) or the port could not be closed.\n\n"
         "Options:\n"
         "  --from N          the first DB to try (0 to 255, default 0)\n"
         "  --to M            the last DB to try (N to 255, default 255)\n",
         Join(Join({{"--from", true}, {"--to", true}}, kLineOptions), kDriverOptions), Scan},
        {"serve", kServeSummary, kServeHelp,
         Join(Join({{"--listen", true}, {"--unit", true}, {"--max-age", true},
                    {"--max-clients", true}, {"--read-only", false}, {"--write-db", true},
                    {"--summary", true}},
                   kLineOptions),
              kDriverOptions),
         Serve},
        {"demo", "a short session against a simulated controller",
         "Usage: vidid demo [--trace] [OPTION]...\n"
         "Starts a simulated controller on a pty, with a few DBs preset, and runs a short\n"
         "session through the driver: info; read a word, a bit and a block; write a word;\n"
         "set and clear a bit; read each back. Exit status 0 when every step gave the\n"
         "expected result, else 2, naming the step.\n\n"
         "Options:\n"
         "  --trace           print the line trace of every step\n",
         Join({{"--trace", false}}, kDriverOptions), Demo},
    };
    return commands;
}

void GeneralHelp(std::FILE *out) {
    std::string list;
    for (const Command &command : Commands()) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-8s %s\n", command.name.data(),
                      command.summary.data());
        list += line;
    }
    std::fprintf(out, kGeneralHelp, list.c_str());
    std::fputs(kExitHelp, out);
}

// The command's own part, then the options it shares with others.
void CommandHelp(const Command &command) {
    std::fputs(command.help.data(), stdout);
    const bool line = std::any_of(command.options.begin(), command.options.end(),
                                  [](const OptionKind &option) { return option.name == "--port"; });
    if (line) {
        std::fputs(kLineHeading, stdout);
        std::fputs(PortHelp(), stdout);
        std::fputs(kLineHelp, stdout);
    }
    if (line) std::fputs("Driver options:\n", stdout);
    std::printf(kDriverHelp, DriverSearchHelp());
    std::fputs("\n", stdout);
    std::fputs(kExitHelp, stdout);
}

}  // namespace
}  // namespace vidid::cli

int main(int argc, char **argv) {
    using namespace vidid::cli;
    if (argc < 2) {
        std::fprintf(stderr, "vidid: a command is needed (try 'vidid --help')\n");
        return kUsage;
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "help" || name == "-h") {
        GeneralHelp(stdout);
        return kDone;
    }
    if (name == "--version") {
        std::printf("vidid %s\n", VIDID_VERSION);
        return kDone;
    }
    for (const Command &command : Commands()) {
        if (command.name != name) continue;
        const Arguments arguments = ParseArguments(command, argc - 2, argv + 2);
        if (arguments.Has("--help")) {
            CommandHelp(command);
            return kDone;
        }
        return command.run(arguments);
    }
    std::fprintf(stderr, "vidid: unknown command '%s' (try 'vidid --help')\n", argv[1]);
    return kUsage;
}
