// SPDX-License-Identifier: MIT
#include "app/help.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/command.h"
#include "app/options.h"
#include "os/port_names.h"

namespace vidid::cli {
namespace {

constexpr const char *kExitHelp =
    "Exit status: 0 done, 1 refused, 2 failed, 64 usage error; 130 when Ctrl-C ended\n"
    "watch or scan (143 for SIGTERM).\n";

constexpr const char *kGeneralHelp =
    "Usage: vidid COMMAND [OPTION]...\n"
    "The command-line host of the VIDID driver for Siemens S5 95U, 100U and 115U\n"
    "controllers on their programming port.\n\n"
    "Commands:\n"
    "%s"
    "\nAn ADDRESS is DDDWWW or DDDWWWBB: DB number, data word number and an optional\n"
    "bit number, as in 005003 or 00500304; ADDRESS:N is a block of N words from it.\n"
    "Run 'vidid COMMAND --help' for one command; 'vidid --version' shows the version.\n";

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
        if (alias.option != option.name || Canonical(alias.alias, command.name) != option.name)
            continue;
        if (alias.alias.starts_with("--")) {
            older += (older.empty() ? "" : ", ") + std::string(alias.alias);
        } else {
            shortForm = alias.alias;
        }
    }
    std::string left = shortForm.empty() ? "      " : "  " + shortForm + ", ";
    left.append(option.name);
    if (!option.value.empty()) left.append(" ").append(option.value);
    std::string text(option.help);
    if (!older.empty()) text.append("\n(also ").append(older).append(", as before)");
    std::size_t begin = 0;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        if (left.size() + 1 > kHelpColumn) {
            std::fprintf(out, "%s\n", left.c_str());
            left.clear();
        }
        left.resize(kHelpColumn, ' ');
        std::fprintf(out, "%s%s\n", left.c_str(), text.substr(begin, end - begin).c_str());
        left.clear();
        begin = end + 1;
    }
}

void PrintSection(std::FILE *out, const Command &command, const std::string &heading,
                  const std::vector<OptionKind> &options) {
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
    const bool loadsDriver = In(command.options, "--library");
    for (const OptionKind &option : command.options) {
        if (In(kOutputOptions, option.name)) {
            output.push_back(option);
        } else if (In(kLineOptions, option.name) && In(command.options, "--port")) {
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
    if (!line.empty()) std::fprintf(out, "%s\n", LineAllowedHelp());
    PrintSection(out, command, "Driver options:", driver);
}

}  // namespace

void GeneralHelp(std::FILE *out) {
    std::string list;
    for (const Command *command : Commands()) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-8s %s\n", command->name.data(),
                      command->summary.data());
        list += line;
    }
    std::fprintf(out, kGeneralHelp, list.c_str());
    // Every option of every command, each once: the shared ones in their sections.
    for (const Command *command : Commands()) {
        std::vector<OptionKind> own;
        for (const OptionKind &option : command->options) {
            if (!In(kOutputOptions, option.name) && !In(kLineOptions, option.name) &&
                !In(kDriverOptions, option.name)) {
                own.push_back(option);
            }
        }
        PrintSection(out, *command, "Options of " + std::string(command->name) + ":", own);
    }
    const Command &any = *Commands().front();  // the shared options have no other spellings per command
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
    std::fputs(command.help.data(), stdout);
    PrintOptions(stdout, command);
    std::fprintf(stdout, "\n%s", kExitHelp);
}

}  // namespace vidid::cli
