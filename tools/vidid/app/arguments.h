// SPDX-License-Identifier: MIT
// The command line: options and their other spellings, the values they take,
// and the usage errors that end the program with 64.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vidid::cli {

// Exit statuses: the driver's results, usage errors as sysexits has them, and
// 128 + the signal when Ctrl-C (or SIGTERM) ended a command, as shells expect.
enum Exit : int { kDone = 0, kRefused = 1, kFailed = 2, kUsage = 64, kInterrupted = 130 };

struct Command;

struct OptionKind {
    std::string_view name;  // "--count"
    bool takesValue = false;
    std::string_view value = {};  // how the help names its value: "N", "T"
    // Its lines in the help, '\n' between them, units included.
    std::string_view help = {};
};

// Another spelling of an option: a short form, or a name scripts of earlier
// versions use. It stands for the option wherever the command has that
// option, or in the one command named.
struct Alias {
    std::string_view alias;
    std::string_view option;
    std::string_view command = {};
};
std::span<const Alias> Aliases();
// The option an alias stands for (in the command), or the name itself.
std::string_view Canonical(std::string_view name, std::string_view command = {});

struct Arguments {
    const Command *command = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""

    // Either spelling of an option may be asked for.
    bool Has(std::string_view option) const;
    std::optional<std::string> Value(std::string_view option) const;
};

// Parses the words after the command; a usage error ends the program with 64.
Arguments ParseArguments(const Command &command, int argc, char **argv);

// Ends the program with 64 and one line: what is wrong, and where help is.
[[noreturn]] void UsageError(const Command &command, const std::string &message);
// A usage error for any word after the command that takes none.
void NoPositional(const Arguments &arguments);
// Exactly this many words: ADDRESS (1), or ADDRESS VALUE (2); else a usage error.
void Positional(const Arguments &arguments, std::size_t words);

// The option as a number from min to max (decimal or 0x hex); fallback when absent.
std::uint32_t Unsigned(const Arguments &arguments, std::string_view option, std::uint32_t min,
                       std::uint32_t max, std::uint32_t fallback);
std::optional<std::int32_t> Signed(const Arguments &arguments, std::string_view option);
// Decimal or 0x hex, no sign; false when it is not such a number up to max.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t &value);
// A duration option ("400ms", "2s"; a bare number counts bareUnitMs) from
// minMs to maxMs; fallback when absent.
std::uint64_t Duration(const Arguments &arguments, std::string_view option,
                       std::uint64_t bareUnitMs, std::uint64_t minMs, std::uint64_t maxMs,
                       std::uint64_t fallbackMs);
// The index of given among names, or a usage error that lists them.
std::uint16_t Choice(const Command &command, std::string_view option, const std::string &given,
                     std::span<const std::string_view> names);

}  // namespace vidid::cli
