// The command line: the commands' table, options and their other spellings,
// the values they take, and the steps every command that talks to the driver
// shares (load it, check the addresses, open the channel, report a failure).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "host.h"

namespace vidid::cli {

// Exit statuses: the driver's results, usage errors as sysexits has them, and
// 128 + the signal when Ctrl-C (or SIGTERM) ended a command, as shells expect.
enum Exit : int { kDone = 0, kRefused = 1, kFailed = 2, kUsage = 64, kInterrupted = 130 };

struct Arguments;

struct OptionKind {
    std::string_view name;  // "--count"
    bool takesValue = false;
    std::string_view value = {};  // how the help names its value: "N", "T"
    // Its lines in the help, '\n' between them, units included. Empty: the
    // command's own help text describes it.
    std::string_view help = {};
};

struct Command {
    std::string_view name;
    std::string_view summary;
    std::string_view help;  // usage and description; the options' lines follow
    std::vector<OptionKind> options;
    int (*run)(const Arguments &arguments);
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

// --format: text, csv or json; dec, hex or bin choose the base of text output,
// as they did before there was anything but text.
enum class OutputFormat { Text, Csv, Json };
struct OutputChoice {
    OutputFormat format = OutputFormat::Text;
    ValueFormat base = ValueFormat::Both;
};
OutputChoice OutputOption(const Arguments &arguments);

// -q: nothing on stdout, no error lines; the exit status says it all. Usage
// errors are still shown, since they are the caller's to fix.
void SetQuiet(bool quiet);
bool Quiet();

// Prints records one a line on stdout, as CSV (the header first) or JSON.
class RecordPrinter {
public:
    explicit RecordPrinter(OutputFormat format) : format_(format) {}
    void Print(const Record &record);

private:
    OutputFormat format_;
    bool headed_ = false;
};

// The options the commands share, for the tables and the help.
extern const std::vector<OptionKind> kDriverOptions;  // --library, --driver-log, --help
extern const std::vector<OptionKind> kLineOptions;    // --port, --timeout, ... --line-trace
extern const std::vector<OptionKind> kOutputOptions;  // --format, --quiet
std::vector<OptionKind> Join(std::vector<OptionKind> first, const std::vector<OptionKind> &second);

// Prints one line, "vidid CMD: message", on stderr (not with -q) and returns the status.
int Fail(const Arguments &arguments, int status, const std::string &message);

// Loads the driver named by --library (or the one FindDriver finds) and
// applies --driver-log; on failure, the status to exit with.
std::optional<int> StartHost(const Arguments &arguments, Host &host);
// --line-trace: the line trace on stdout.
void StartTrace(const Arguments &arguments, Host &host);

// The channel from --port and the line options, defaults from GetNuvInfo.
// A name the driver cannot take, and line settings the platform cannot do,
// are usage errors that say what is allowed.
ChannelSettings LineSettingsFrom(const Arguments &arguments, const DriverInfo &info);

// ColdStart with the port opened at once. When it fails, what kept the port
// from opening, and the fix; the status to exit with.
std::optional<int> OpenChannel(const Arguments &arguments, Host &host,
                               const ChannelSettings &settings);
int CloseChannel(const Arguments &arguments, Host &host, const ChannelSettings &settings);

// A gate as the command line names it: ADDRESS, or ADDRESS:N for a block of N words.
struct Gate {
    std::string text;  // the address alone
    std::optional<std::int32_t> count;
    Address address;
};
// The gates of the positional words, each checked by the driver's parsers
// (BlockAddressParser for a block). --count applies to those without :N.
// The status to exit with when one is refused.
std::optional<int> CheckGates(const Arguments &arguments, Host &host,
                              const std::vector<std::string> &words, std::vector<Gate> &gates);
std::optional<int> CheckAddress(const Arguments &arguments, Host &host, const std::string &text,
                                std::optional<std::int32_t> count, Address &address);
// What read and watch do before the line opens: the driver loaded, the line
// settings taken, the gates checked. The status to exit with when one fails.
std::optional<int> PrepareGates(const Arguments &arguments, Host &host, ChannelSettings &settings,
                                std::vector<Gate> &gates);

// True when text output may redraw lines in place: on a terminal, and with
// nothing else (a line trace, the driver's messages) printing between them.
bool Redraws(const Arguments &arguments, OutputFormat format);

// One read of a gate: the values, or the driver's reason and the hint.
struct Reading {
    std::int32_t result = NUV_DONE;
    Cause cause = Cause::kDone;
    std::vector<std::uint16_t> values;
    std::string reason;
    std::string hint;
    std::chrono::system_clock::time_point when;
    std::chrono::duration<double, std::milli> took{};
    std::uint32_t retries = 0;
};
Reading ReadGate(Host &host, const Gate &gate);
std::size_t Words(const Gate &gate);

// "reading DB 5 word 0 failed (VIDID> ...): hint", from what failed, the reason and the hint.
std::string FailureText(const std::string &what, const std::string &reason,
                        std::string_view hint);

// One row a word: "DB   5  word   3   4660  0x1234", "DB 5  word 3  bit  4  1".
std::vector<std::string> ValueRows(const Address &address, const std::vector<std::uint16_t> &values,
                                   ValueFormat format);
// One record a word: time (when given), db, word, bit, value, error.
std::vector<Record> ValueRecords(const Address &address, std::size_t words,
                                 const Reading &reading, bool timestamps);
std::string Describe(const Address &address, std::size_t count);  // "DB 5 word 3 bit 4"
// A reading's rows, each after its time stamp when asked for.
std::vector<std::string> TextRows(const Gate &gate, const Reading &reading, ValueFormat base,
                                  bool timestamps);

int Info(const Arguments &arguments);
int Parse(const Arguments &arguments);
int Read(const Arguments &arguments);
int Write(const Arguments &arguments);
int Watch(const Arguments &arguments);
int Ports(const Arguments &arguments);
int Demo(const Arguments &arguments);

}  // namespace vidid::cli
