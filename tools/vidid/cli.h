// What the commands share: their options, the exit statuses, the driver
// session they open, and the rows they print.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "host.h"

namespace vidid::cli {

// Exit statuses: the driver's results, and usage errors as sysexits has them.
enum Exit : int { kDone = 0, kRefused = 1, kFailed = 2, kUsage = 64 };

struct Arguments;

struct OptionKind {
    std::string_view name;  // "--count"
    bool takesValue;
};

struct Command {
    std::string_view name;
    std::string_view summary;
    std::string_view help;  // the whole --help text
    std::vector<OptionKind> options;
    int (*run)(const Arguments &arguments);
};

struct Arguments {
    const Command *command = nullptr;
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> options;  // a flag maps to ""

    bool Has(std::string_view option) const { return options.find(option) != options.end(); }
    std::optional<std::string> Value(std::string_view option) const;
};

// Parses the words after the command; a usage error ends the program with 64.
Arguments ParseArguments(const Command &command, int argc, char **argv);

// Ends the program with 64 and one line: what is wrong, and where help is.
[[noreturn]] void UsageError(const Command &command, const std::string &message);

// The option as a number from min to max (decimal or 0x hex); fallback when absent.
std::uint32_t Unsigned(const Arguments &arguments, std::string_view option, std::uint32_t min,
                       std::uint32_t max, std::uint32_t fallback);
std::optional<std::int32_t> Signed(const Arguments &arguments, std::string_view option);
// Decimal or 0x hex, no sign; false when it is not such a number up to max.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t &value);
ValueFormat FormatOption(const Arguments &arguments);

// The options every command that talks to the driver takes.
extern const std::vector<OptionKind> kDriverOptions;  // --library, --log-level, --help
extern const std::vector<OptionKind> kLineOptions;    // --port, --timeout, --baud, ... --trace
std::vector<OptionKind> Join(std::vector<OptionKind> first, const std::vector<OptionKind> &second);

// Prints one line, "vidid CMD: message", on stderr and returns the status.
int Fail(const Arguments &arguments, int status, const std::string &message);

// Loads the driver named by --library (or the one FindDriver finds) and
// applies --log-level; on failure, the status to exit with.
std::optional<int> StartHost(const Arguments &arguments, Host &host);

// The channel from --port and the line options, defaults from GetNuvInfo.
ChannelSettings LineSettingsFrom(const Arguments &arguments, const DriverInfo &info);

// Checks ADDRESS through the driver: SingleAddressParser, or BlockAddressParser
// for count words. The status to exit with when it is refused.
std::optional<int> CheckAddress(const Arguments &arguments, Host &host, const std::string &text,
                                std::optional<std::int32_t> count, Address &address);

// ColdStart with the port opened at once; the status to exit with when it fails.
std::optional<int> OpenChannel(const Arguments &arguments, Host &host,
                               const ChannelSettings &settings);

// One row a word: "DB   5  word   3   4660  0x1234", "DB 5  word 3  bit  4  1".
std::vector<std::string> ValueRows(const Address &address, const std::vector<std::uint16_t> &values,
                                   ValueFormat format);
std::string Describe(const Address &address, std::size_t count);  // "DB 5 word 3 bit 4"

int Info(const Arguments &arguments);
int Parse(const Arguments &arguments);
int Read(const Arguments &arguments);
int Write(const Arguments &arguments);
int Watch(const Arguments &arguments);
int Demo(const Arguments &arguments);

}  // namespace vidid::cli
