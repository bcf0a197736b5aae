#include "cli.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "driver_library.h"
#include "port.h"
#include "terminal.h"

namespace vidid::cli {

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

namespace {

constexpr Alias kAliases[] = {
    {"-p", "--port"},         {"-t", "--timeout"},        {"-b", "--baud"},
    {"-c", "--count"},        {"-i", "--interval"},       {"-f", "--format"},
    {"-q", "--quiet"},        {"-h", "--help"},           {"--trace", "--line-trace"},
    {"--log-level", "--driver-log"}, {"--block", "--count", "parse"},
};

constexpr std::uint64_t kTimeoutUnitMs = 10;
constexpr std::uint64_t kMaxTimeoutMs = 60000;     // as before: 6000 units
constexpr std::uint64_t kDriverMaxTimeoutMs = 10000;  // what the driver applies at most

bool quietMode = false;

const OptionKind *Find(const Command &command, std::string_view name) {
    const std::string_view option = Canonical(name, command.name);
    for (const OptionKind &candidate : command.options) {
        if (candidate.name == option) return &candidate;
    }
    return nullptr;
}

// "-p" and "--port" are options; "-1" and "-" are words.
bool IsOption(std::string_view word) {
    return word.starts_with("--") ||
           (word.size() == 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1])));
}

std::uint16_t Code(const Command &command, std::string_view option, const std::string &given,
                   std::span<const std::string_view> names) {
    for (std::size_t code = 0; code < names.size(); ++code) {
        if (given == names[code]) return static_cast<std::uint16_t>(code);
    }
    std::string list;
    for (const std::string_view name : names) list += (list.empty() ? "" : ", ") + std::string(name);
    UsageError(command, std::string(option) + ": '" + given + "' is none of " + list);
}

}  // namespace

std::span<const Alias> Aliases() { return kAliases; }

std::string_view Canonical(std::string_view name, std::string_view command) {
    for (const Alias &alias : kAliases) {
        if (alias.alias == name && (alias.command.empty() || alias.command == command)) {
            return alias.option;
        }
    }
    return name;
}

std::vector<OptionKind> Join(std::vector<OptionKind> first, const std::vector<OptionKind> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

bool Arguments::Has(std::string_view option) const {
    return options.find(Canonical(option, command->name)) != options.end();
}

std::optional<std::string> Arguments::Value(std::string_view option) const {
    const auto found = options.find(Canonical(option, command->name));
    if (found == options.end()) return std::nullopt;
    return found->second;
}

void UsageError(const Command &command, const std::string &message) {
    std::fprintf(stderr, "vidid %s: %s (try 'vidid %s --help')\n", command.name.data(),
                 message.c_str(), command.name.data());
    std::exit(kUsage);
}

Arguments ParseArguments(const Command &command, int argc, char **argv) {
    Arguments arguments;
    arguments.command = &command;
    for (int i = 0; i < argc; ++i) {
        std::string_view word = argv[i];
        if (!IsOption(word)) {
            arguments.positional.emplace_back(word);
            continue;
        }
        std::optional<std::string_view> value;
        if (const std::size_t equals = word.find('=');
            word.starts_with("--") && equals != std::string_view::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
        }
        const OptionKind *known = Find(command, word);
        if (known == nullptr) UsageError(command, "unknown option '" + std::string(word) + "'");
        if (!known->takesValue && value) UsageError(command, std::string(word) + " takes no value");
        if (known->takesValue && !value) {
            if (i + 1 >= argc) UsageError(command, std::string(word) + " needs a value");
            value = argv[++i];
        }
        if (arguments.Has(known->name)) {
            UsageError(command, std::string(known->name) +
                                    (word == known->name ? "" : " (as " + std::string(word) + ")") +
                                    " is given twice");
        }
        arguments.options.emplace(std::string(known->name), std::string(value.value_or("")));
    }
    return arguments;
}

bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t &value) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    std::uint32_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
    if (error != std::errc() || end != text.data() + text.size() || parsed > max) return false;
    value = parsed;
    return true;
}

std::uint32_t Unsigned(const Arguments &arguments, std::string_view option, std::uint32_t min,
                       std::uint32_t max, std::uint32_t fallback) {
    const std::optional<std::string> text = arguments.Value(option);
    if (!text) return fallback;
    std::uint32_t value = 0;
    if (!ParseNumber(*text, max, value) || value < min) {
        UsageError(*arguments.command, std::string(Canonical(option)) + ": '" + *text +
                                           "' is not a number from " + std::to_string(min) +
                                           " to " + std::to_string(max));
    }
    return value;
}

std::optional<std::int32_t> Signed(const Arguments &arguments, std::string_view option) {
    const std::optional<std::string> text = arguments.Value(option);
    if (!text) return std::nullopt;
    std::int32_t value = 0;
    const char *last = text->data() + text->size();
    const auto [end, error] = std::from_chars(text->data(), last, value);
    if (text->empty() || error != std::errc() || end != last) {
        UsageError(*arguments.command,
                   std::string(Canonical(option)) + ": '" + *text + "' is not a whole number");
    }
    return value;
}

std::uint64_t Duration(const Arguments &arguments, std::string_view option,
                       std::uint64_t bareUnitMs, std::uint64_t minMs, std::uint64_t maxMs,
                       std::uint64_t fallbackMs) {
    const std::optional<std::string> text = arguments.Value(option);
    if (!text) return fallbackMs;
    const std::optional<std::uint64_t> ms = DurationMs(*text, bareUnitMs);
    if (!ms || *ms < minMs || *ms > maxMs) {
        UsageError(*arguments.command,
                   std::string(Canonical(option)) + ": '" + *text + "' is not a time from " +
                       MillisecondsText(minMs) + " to " + MillisecondsText(maxMs) +
                       " (400ms, 2s; a bare number counts " +
                       (bareUnitMs == 1 ? std::string("milliseconds")
                                        : "units of " + MillisecondsText(bareUnitMs)) +
                       ")");
    }
    return *ms;
}

OutputChoice OutputOption(const Arguments &arguments) {
    const std::optional<std::string> format = arguments.Value("--format");
    if (!format) return {};
    constexpr std::string_view kNames[] = {"text", "csv", "json", "dec", "hex", "bin"};
    switch (Code(*arguments.command, "--format", *format, kNames)) {
        case 1: return {OutputFormat::Csv, ValueFormat::Decimal};
        case 2: return {OutputFormat::Json, ValueFormat::Decimal};
        case 3: return {OutputFormat::Text, ValueFormat::Decimal};
        case 4: return {OutputFormat::Text, ValueFormat::Hex};
        case 5: return {OutputFormat::Text, ValueFormat::Binary};
        default: return {};
    }
}

void SetQuiet(bool quiet) { quietMode = quiet; }
bool Quiet() { return quietMode; }

void RecordPrinter::Print(const Record &record) {
    if (format_ == OutputFormat::Csv && !headed_) {
        std::printf("%s\n", CsvHeader(record).c_str());
        headed_ = true;
    }
    std::printf("%s\n", (format_ == OutputFormat::Csv ? CsvRow(record) : JsonObject(record)).c_str());
    std::fflush(stdout);
}

int Fail(const Arguments &arguments, int status, const std::string &message) {
    if (!quietMode) {
        std::fprintf(stderr, "vidid %s: %s\n", arguments.command->name.data(), message.c_str());
    }
    return status;
}

std::optional<int> StartHost(const Arguments &arguments, Host &host) {
    std::int32_t showLevel = INT32_MAX;
    if (const std::optional<std::string> level = arguments.Value("--driver-log")) {
        std::uint32_t number = 0;
        // trace and error are the names of earlier versions.
        if (*level == "all" || *level == "trace") {
            showLevel = NUV_LOG_TRACE;
        } else if (*level == "errors" || *level == "error") {
            showLevel = NUV_LOG_ERROR;
        } else if (ParseNumber(*level, INT32_MAX, number)) {
            showLevel = static_cast<std::int32_t>(number);
        } else {
            UsageError(*arguments.command, "--driver-log: '" + *level +
                                               "' is none of all (8), errors (32) or a level");
        }
    }
    std::string path = arguments.Value("--library").value_or("");
    if (path.empty()) {
        std::string tried;
        path = FindDriver(tried);
        if (path.empty()) {
            return Fail(arguments, kFailed,
                        "cannot find the driver: tried " + tried +
                            "; install it, or name it with --library PATH");
        }
    } else if (!IsFile(path)) {
        return Fail(arguments, kFailed,
                    "cannot load the driver: no file '" + path + "'; check --library");
    }
    host.ShowMessages(showLevel);
    std::string error;
    if (!host.Start(path, error)) {
        return Fail(arguments, kFailed, "cannot load the driver: " + error);
    }
    return std::nullopt;
}

void StartTrace(const Arguments &arguments, Host &host) {
    if (arguments.Has("--line-trace") && !host.TraceTo(stdout) && !quietMode) {
        std::fprintf(stderr, "vidid %s: this driver build has no line trace\n",
                     arguments.command->name.data());
    }
}

bool Redraws(const Arguments &arguments, OutputFormat format) {
    return format == OutputFormat::Text && LiveTerminal() && !quietMode &&
           !arguments.Has("--line-trace") && !arguments.Has("--driver-log");
}

ChannelSettings LineSettingsFrom(const Arguments &arguments, const DriverInfo &info) {
    const Command &command = *arguments.command;
    ChannelSettings settings;
    settings.given = arguments.Value("--port").value_or("");
    if (settings.given.empty()) {
        UsageError(command, std::string("--port is required: the serial device, as ") +
                                PortExamples() + " ('vidid ports' lists them)");
    }
    std::string advice;
    settings.port = DriverPortName(settings.given, advice);
    if (settings.port.empty()) UsageError(command, "--port: " + advice);

    const std::uint64_t timeoutMs =
        Duration(arguments, "--timeout", kTimeoutUnitMs, kTimeoutUnitMs, kMaxTimeoutMs,
                 info.timeout * kTimeoutUnitMs);
    if (timeoutMs % kTimeoutUnitMs != 0) {
        UsageError(command, "--timeout: '" + *arguments.Value("--timeout") +
                                "' is not a whole number of 10 ms, the driver's unit");
    }
    settings.timeout = static_cast<std::uint32_t>(timeoutMs / kTimeoutUnitMs);
    if (timeoutMs > kDriverMaxTimeoutMs && !quietMode) {
        std::fprintf(stderr, "vidid %s: --timeout %s is more than the driver waits, 10 s; it uses 10 s\n",
                     command.name.data(), MillisecondsText(timeoutMs).c_str());
    }
    settings.line = info.lineSettings;
    settings.line.baud =
        static_cast<std::uint16_t>(Unsigned(arguments, "--baud", 1, 65535, info.lineSettings.baud));
    settings.line.dataBits = static_cast<std::uint16_t>(
        Unsigned(arguments, "--data-bits", 5, 8, info.lineSettings.dataBits));
    if (const std::optional<std::string> stop = arguments.Value("--stop-bits")) {
        constexpr std::string_view kStops[] = {"1", "1.5", "2"};
        settings.line.stopBits = Code(command, "--stop-bits", *stop, kStops);
    }
    if (const std::optional<std::string> parity = arguments.Value("--parity")) {
        constexpr std::string_view kParities[] = {"none", "odd", "even", "mark", "space"};
        settings.line.parity = Code(command, "--parity", *parity, kParities);
    }
    if (const std::string refusal = LineRefusal(settings.line); !refusal.empty()) {
        UsageError(command, refusal);
    }
    settings.channel = Unsigned(arguments, "--channel", 0, UINT32_MAX, 0);
    return settings;
}

std::optional<int> OpenChannel(const Arguments &arguments, Host &host,
                               const ChannelSettings &settings) {
    const std::int32_t result = host.ColdStart(settings);
    if (result == NUV_DONE) return std::nullopt;
    const std::string why = quietMode ? std::string()
                                      : WhyNotOpened(settings.given, settings.port, settings.line);
    return Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                "cannot open port '" + settings.given + "': " + why);
}

int CloseChannel(const Arguments &arguments, Host &host, const ChannelSettings &settings) {
    if (host.CloseCom() == NUV_DONE) return kDone;
    return Fail(arguments, kFailed, "port '" + settings.given + "' could not be closed");
}

}  // namespace vidid::cli
