// vidid: the driver's command-line host for integrators. It loads the driver
// (libvidid.so, VIDID.DLL) at run time and calls NuvMain exactly as a host application would.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "port.h"
#include "scan.h"
#include "serve.h"
#include "terminal.h"

namespace vidid::cli {
namespace {

constexpr const char *kExitHelp =
    "Exit status: 0 done, 1 refused, 2 failed, 64 usage error; 130 when Ctrl-C ended\n"
    "watch or scan (143 for SIGTERM).\n";

// This is a printf format, unlike the commands' own help texts: its one %s takes the command list
// that GeneralHelp builds, and a literal percent sign here would have to be doubled.
constexpr const char *kGeneralHelp =
    "Usage: vidid COMMAND [OPTION]...\n"
    "The command-line host of the VIDID driver for Siemens S5 95U, 100U and 115U\n"
    "controllers on their programming port.\n\n"
    "Commands:\n"
    "%s"
    "\nAn ADDRESS is DDDWWW or DDDWWWBB: DB number, data word number and an optional\n"
    "bit number, as in 005003 or 00500304; ADDRESS:N is a block of N words from it.\n"
    "Run 'vidid COMMAND --help' for one command; 'vidid --version' shows the version.\n";

constexpr const char *kTimestampsHelp =
    "put the time of each read first: ISO 8601, local time\n"
    "with its offset from UTC (2024-05-17T14:03:07.123+02:00)";

// Shared so that read and watch describe --count in the same words; parse defines its own --count,
// because there it selects BlockAddressParser. A newline in a help text starts a further line,
// which PrintOption indents to the help column, so these texts are broken by hand to fit beside
// it.
const OptionKind kCount = {"--count", true, "N",
                           "a block of N words (1 to 255) at each ADDRESS given\n"
                           "without :N"};
const OptionKind kTimestamps = {"--timestamps", false, "", kTimestampsHelp};

// The command table: one entry a command with its help and options. Long as
// data is, not as logic: nothing in it branches.
const std::vector<Command> &Commands() {
    // Built on the first call, once main is running, so the shared option groups that Join copies
    // from are initialized by then. The table lives until the program ends, which lets callers
    // hold references into it. Its order is the order of the general help. An option given without
    // help text, as serve's own are, must be explained in the command's help. The times in scan's
    // text are plain words to keep in step: 256 DBs at 0.6 to 0.8 s take 154 to 205 s, hence about
    // 2.5 to 3.5 minutes.
    static const std::vector<Command> commands = {
        {"info", "what the driver is: names, banner, context size, line defaults",
         "Usage: vidid info [OPTION]...\n"
         "Shows what GetNuvInfo tells a host: the short name, the models, the banner,\n"
         "the size of the channel context and the default line settings.\n",
         Join(kOutputOptions, kDriverOptions), Info},
        {"parse", "check an address as a gate of the host (the driver's parsers)",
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
         Parse},
        {"read", "read words, bits and blocks of words",
         "Usage: vidid read --port P ADDRESS[:N]... [OPTION]...\n"
         "Reads each ADDRESS in the order given, on one channel: a word or a bit\n"
         "(SingleRead), or with :N a block of N words (BlockRead). Prints one row a word:\n"
         "DB, word number and value. A gate that fails does not stop the others; it is\n"
         "reported on stderr with the driver's reason and what to check, and the exit\n"
         "status is then 2.\n",
         Join(Join(Join(std::vector<OptionKind>({kCount, kTimestamps}), kOutputOptions), kLineOptions),
              kDriverOptions),
         Read},
        {"write", "write a word, or set or clear a bit",
         "Usage: vidid write --port P ADDRESS VALUE [OPTION]...\n"
         "Writes VALUE (0 to 65535, decimal or 0x hex) into the word at ADDRESS, or for\n"
         "a bit address sets (1) or clears (0) the bit.\n",
         Join(Join(kOutputOptions, kLineOptions), kDriverOptions), Write},
        {"watch", "read gates every interval and show a live table",
         "Usage: vidid watch --port P ADDRESS[:N]... [--interval T] [OPTION]...\n"
         "Reads the gates every interval and redraws the values in place, with a status\n"
         "line: rounds, failed rounds, retries (further attempts the driver needed), last\n"
         "and median round-trip time. When the output is not a terminal, or with\n"
         "--changes, --line-trace or --driver-log, the rounds are appended instead; with\n"
         "--format csv or json, each round's records. A summary line ends it. Ctrl-C\n"
         "ends it after the read that runs, closes the port and exits with 130. Exit\n"
         "status 2 when a round failed.\n",
         Join(Join(Join(std::vector<OptionKind>({kCount,
                             {"--interval", true, "T",
                              "from the start of one round to the next: 500ms, 2s,\n"
                              "1min (0 to 1 h); a bare number counts milliseconds, as it\n"
                              "always did (default 1s)"},
                             {"--rounds", true, "R", "stop after R rounds (default 0: until Ctrl-C)"},
                             {"--changes", false, "",
                              "print a round only when a value changed (or a gate\n"
                              "failed or came back); the first is always printed"},
                             kTimestamps}),
                        kOutputOptions),
                   kLineOptions),
              kDriverOptions),
         Watch},
        {"scan", "find the DBs the controller has, with their first words",
         "Usage: vidid scan --port P [--from N] [--to M] [OPTION]...\n"
         "Reads data word 0 of each DB from N to M (a SingleRead each, on one channel\n"
         "opened for the whole scan) and prints a row for each DB that answers, with\n"
         "the word in decimal and hex, then a summary: DBs found, DBs that failed and\n"
         "the time taken (on stderr with --format csv or json). On a terminal a progress\n"
         "bar shows the DB being tried, the DBs found so far and the time left. When the\n"
         "output is not a terminal, or with --line-trace or --driver-log, only the rows\n"
         "and the summary are printed. Ctrl-C stops the scan once the DB being tried is\n"
         "done, prints the summary so far and exits with 130.\n\n"
         "A DB that the controller lacks costs the driver's five attempts: a 550 ms\n"
         "line break before the third, and in every attempt the controller leaves\n"
         "unanswered a wait of the read time-out. That is 0.6 to 0.8 s a DB at the\n"
         "default time-out (40 ms): about 2.5 to 3.5 minutes for DB 0 to 255. A\n"
         "short --timeout (20ms) speeds the scan up when the controller stays\n"
         "silent; too short a one lets DBs that exist fail. --from and --to narrow it.\n\n"
         "Exit status 0 when the scan ran to its end, found DBs or not; 1 when the port\n"
         "cannot be opened; 2 when no DB got any answer at all (a silent or garbled\n"
         "line) or the port could not be closed; 130 after Ctrl-C.\n",
         Join(Join(Join(std::vector<OptionKind>({{"--from", true, "N", "the first DB to try (0 to 255, default 0)"},
                             {"--to", true, "M", "the last DB to try (N to 255, default 255)"},
                             kTimestamps}),
                        kOutputOptions),
                   kLineOptions),
              kDriverOptions),
         Scan},
        {"serve", kServeSummary, kServeHelp,
         Join(Join({{"--listen", true}, {"--unit", true}, {"--max-age", true},
                    {"--max-clients", true}, {"--read-only", false}, {"--write-db", true},
                    {"--summary", true}},
                   kLineOptions),
              kDriverOptions),
         Serve},
        {"ports", "list the serial ports, and whether each can be opened now",
         "Usage: vidid ports [PORT]... [OPTION]...\n"
         "Lists the serial ports the system has (on Windows the COM ports it knows), or\n"
         "the ports given: the name to give as --port, the device, the driver, a USB\n"
         "adapter's vendor:product, description and latency timer (Linux, where the\n"
         "adapter's driver has one), whether it can be opened now and which other\n"
         "programs have it open. On Linux nothing is opened (an open raises\n"
         "DTR and RTS); on Windows each port is opened for a moment, the only way to\n"
         "tell. Exit status 0; with PORTs, 1 when one of them cannot be opened now.\n",
         Join(kOutputOptions, {{"--help", false, "", "show this and exit"}}), Ports},
        {"demo", "a short session against a simulated controller",
         "Usage: vidid demo [--line-trace] [OPTION]...\n"
         "Starts a simulated controller on a pty, with a few DBs preset, and runs a short\n"
         "session through the driver: info; read a word, a bit and a block; write a word;\n"
         "set and clear a bit; read each back. Exit status 0 when every step gave the\n"
         "expected result, else 2, naming the step.\n",
         Join({{"--line-trace", false, "", "print the line trace of every step"}},
              kDriverOptions),
         Demo},
    };
    return commands;
}

// Compares names only, so an option that a command defines itself still counts as a member of a
// shared group that has one of the same name, even if its help text differs.
bool In(const std::vector<OptionKind> &group, std::string_view name) {
    return std::any_of(group.begin(), group.end(),
                       [&](const OptionKind &option) { return option.name == name; });
}

// "  -p, --port P        the serial device ..." and its further lines, with
// the other spellings an alias gives it.
constexpr std::size_t kHelpColumn = 22;

void PrintOption(std::FILE *out, const Command &command, const OptionKind &option) {
    std::string shortForm;
    std::string older;
    for (const Alias &alias : Aliases()) {
        // Both tests are needed: the first finds the spellings recorded for this option, the
        // second asks what the spelling means in this command, so that one which resolves to
        // another option here is not listed.
        if (alias.option != option.name || Canonical(alias.alias, command.name) != option.name)
            continue;
        // Long spellings are gathered for the "(also ...)" line, while a short one goes in front
        // of the name. If several short ones apply, the last in Aliases() is shown.
        if (alias.alias.starts_with("--")) {
            older += (older.empty() ? "" : ", ") + std::string(alias.alias);
        } else {
            shortForm = alias.alias;
        }
    }
    // Six spaces take the place of "  -p, ", so the long names line up whether or not there is a
    // short form.
    std::string left = shortForm.empty() ? "      " : "  " + shortForm + ", ";
    left.append(option.name);
    if (!option.value.empty()) left.append(" ").append(option.value);
    std::string text(option.help);
    if (!older.empty()) text.append("\n(also ").append(older).append(", as before)");
    std::size_t begin = 0;
    // The test is <= so that an empty text still gets one pass, which prints the option's name. On
    // the last line find returns npos, min brings it down to the text's size, and begin then lands
    // one past the size and ends the loop.
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        // At least one space must separate the name from its help. "  -p, --port P" has 14
        // characters and is padded to 22; a left part of 21 still fits, but one of 22 or more gets
        // a line to itself and the help starts on the next.
        if (left.size() + 1 > kHelpColumn) {
            std::fprintf(out, "%s\n", left.c_str());
            left.clear();
        }
        left.resize(kHelpColumn, ' ');
        std::fprintf(out, "%s%s\n", left.c_str(), text.substr(begin, end - begin).c_str());
        // Only the first help line stands beside the name; for the others the emptied string is
        // padded to a blank margin.
        left.clear();
        begin = end + 1;
    }
}

void PrintSection(std::FILE *out, const Command &command, const std::string &heading,
                  const std::vector<OptionKind> &options) {
    // An empty group prints no heading either, so callers can pass every section without checking
    // it first.
    if (options.empty()) return;
    std::fprintf(out, "\n%s\n", heading.c_str());
    for (const OptionKind &option : options) PrintOption(out, command, option);
}

// The command's options, in sections: its own, output, line and driver.
void PrintOptions(std::FILE *out, const Command &command) {
    std::vector<OptionKind> own;
    std::vector<OptionKind> output;
    std::vector<OptionKind> line;
    std::vector<OptionKind> driver;
    // The driver heading is used only for a command that takes --library. Otherwise an option that
    // is also in the driver group falls through to the command's own section.
    const bool loadsDriver = In(command.options, "--library");
    for (const OptionKind &option : command.options) {
        if (option.help.empty()) continue;  // described by the command's own text
        if (In(kOutputOptions, option.name)) {
            // The groups are tried in a fixed order and the first that fits takes the option, so
            // each option is printed once, even if its name is in two groups.
            output.push_back(option);
        } else if (In(kLineOptions, option.name) && In(command.options, "--port")) {
            // Having one line option does not make a command a line command: demo takes
            // --line-trace but no --port, so the option goes under "Options:" and not under a
            // heading about baud rates and time-outs that demo does not accept.
            line.push_back(option);
        } else if (In(kDriverOptions, option.name) && loadsDriver) {
            driver.push_back(option);
        } else {
            own.push_back(option);
        }
    }
    PrintSection(out, command, "Options:", own);
    PrintSection(out, command, "Output options:", output);
    PrintSection(out, command,
                 "Line options (defaults: what the driver announces, as 'vidid info' shows;\n"
                 "the time-out 40 ms, 9600 baud, 8 data bits, even parity, 2 stop bits):",
                 line);
    // This note on the allowed values belongs to the line section, so it is left out when that
    // section printed nothing.
    if (!line.empty()) std::fprintf(out, "%s\n", LineAllowedHelp());
    PrintSection(out, command, "Driver options:", driver);
}

void GeneralHelp(std::FILE *out) {
    std::string list;
    for (const Command &command : Commands()) {
        // With a name of up to 8 characters, the indent, name column and space take 11 of the 128
        // bytes, and the newline and terminating null two more, which leaves 115 for the summary.
        // snprintf cuts a longer one and drops its newline, so the next command would run on in
        // the same line.
        char line[128];
        std::snprintf(line, sizeof line, "  %-8s %s\n", command.name.data(),
                      command.summary.data());
        list += line;
    }
    // The list goes in as an argument, not as part of the format, so a percent sign in a summary
    // is printed as it stands.
    std::fprintf(out, kGeneralHelp, list.c_str());
    // Every option of every command, each once: the shared ones in their sections.
    for (const Command &command : Commands()) {
        std::vector<OptionKind> own;
        std::string described;  // by the command's own help text, named here
        for (const OptionKind &option : command.options) {
            // Shared options are skipped on their name alone, without the --port and --library
            // conditions of PrintOptions. That drops demo's --line-trace here, which is why the
            // line heading below mentions demo.
            if (In(kOutputOptions, option.name) || In(kLineOptions, option.name) ||
                In(kDriverOptions, option.name)) {
                continue;
            }
            // Options without help text cannot fill a help column, so they are only named, in one
            // comma-separated line that points to the command's own help. For serve it starts
            // "--listen, --unit, --max-age".
            if (option.help.empty()) {
                described.append(described.empty() ? "" : ", ").append(option.name);
            } else {
                own.push_back(option);
            }
        }
        // Commands such as info and write, which have nothing but shared options, print no section
        // here.
        PrintSection(out, command, "Options of " + std::string(command.name) + ":", own);
        if (!described.empty()) {
            std::fprintf(out, "\nOptions of %s ('vidid %s --help' explains them):\n  %s\n",
                         command.name.data(), command.name.data(), described.c_str());
        }
    }
    const Command &any = Commands().front();  // the shared options have no other spellings per command
    // The commands named in this heading and the next two are plain text, not worked out from the
    // table. When a command gains or loses an option group in Commands(), change them too.
    PrintSection(out, any, "Output options (info, parse, read, write, watch, scan, ports):",
                 kOutputOptions);
    PrintSection(out, any,
                 "Line options (read, write, watch, scan, serve; --line-trace in demo too):",
                 kLineOptions);
    std::fprintf(out, "%s\n", LineAllowedHelp());
    PrintSection(out, any, "Driver options (every command but ports):", kDriverOptions);
    std::fprintf(out, "\n%s", kExitHelp);
}

void CommandHelp(const Command &command) {
    // fputs writes the text as it is, with no format conversions, so a percent sign in a command's
    // help needs no doubling.
    std::fputs(command.help.data(), stdout);
    PrintOptions(stdout, command);
    std::fprintf(stdout, "\n%s", kExitHelp);
}

}  // namespace
}  // namespace vidid::cli

int main(int argc, char **argv) {
    using namespace vidid::cli;
    // argv[1] is read only after this check. The complaint goes to stderr, while help that was
    // asked for goes to stdout, where it can be piped.
    if (argc < 2) {
        std::fprintf(stderr, "vidid: a command is needed (try 'vidid --help')\n");
        return kUsage;
    }
    const std::string_view name = argv[1];
    // These words and the version options are compared before the table is searched, so a command
    // given one of these names could not be reached.
    if (name == "--help" || name == "help" || name == "-h") {
        GeneralHelp(stdout);
        return kDone;
    }
    if (name == "--version" || name == "-V") {
        std::printf("vidid %s\n", VIDID_VERSION);
        return kDone;
    }
    for (const Command &command : Commands()) {
        // The name must match in full; abbreviations are not accepted.
        if (command.name != name) continue;
        // The program's name and the command's are left out, so the parser sees only what follows
        // the command; with nothing after it the count is 0.
        const Arguments arguments = ParseArguments(command, argc - 2, argv + 2);
        // Help is handled before --quiet takes effect and before the command runs, so giving both
        // options still prints the help, and neither the driver nor the port is touched on this
        // path by the command.
        if (arguments.Has("--help")) {
            CommandHelp(command);
            return kDone;
        }
        if (arguments.Has("--quiet")) {
            // The conflict is looked for before stdout is silenced: both options exist to print
            // something, which --quiet would swallow.
            if (arguments.Has("--line-trace") || arguments.Has("--driver-log")) {
                UsageError(command, "--quiet prints nothing, so it excludes --line-trace and "
                                    "--driver-log");
            }
            // Both calls must come before the command runs, since it starts printing from there
            // on.
            SetQuiet(true);
            SilenceStdout();
        }
        // What the command returns becomes the exit status of the process, with the meanings that
        // kExitHelp lists.
        return command.run(arguments);
    }
    // Reached only when no entry in the table has this name. The message prints argv[1] and not
    // name because %s needs a null-terminated string, which a string_view does not promise.
    std::fprintf(stderr, "vidid: unknown command '%s' (try 'vidid --help')\n", argv[1]);
    return kUsage;
}
