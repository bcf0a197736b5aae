#include "cli.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "driver_library.h"

namespace vidid::cli {

const std::vector<OptionKind> kDriverOptions = {
    {"--library", true}, {"--log-level", true}, {"--help", false}};
const std::vector<OptionKind> kLineOptions = {
    {"--port", true},   {"--timeout", true},   {"--baud", true},    {"--data-bits", true},
    {"--parity", true}, {"--stop-bits", true}, {"--channel", true}, {"--trace", false}};

namespace {

// A port name longer than this does not fit the driver's records.
constexpr std::size_t kMaxPortName = sizeof(ColdStartParams{}.portName) - 1;
constexpr std::uint32_t kMaxTimeoutUnits = 6000;  // a minute

}  // namespace

std::vector<OptionKind> Join(std::vector<OptionKind> first, const std::vector<OptionKind> &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::optional<std::string> Arguments::Value(std::string_view option) const {
    const auto found = options.find(option);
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
        if (!word.starts_with("--")) {
            arguments.positional.emplace_back(word);
            continue;
        }
        std::optional<std::string_view> value;
        if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
            value = word.substr(equals + 1);
            word = word.substr(0, equals);
        }
        const OptionKind *known = nullptr;
        for (const OptionKind &candidate : command.options) {
            if (candidate.name == word) known = &candidate;
        }
        if (known == nullptr) UsageError(command, "unknown option '" + std::string(word) + "'");
        if (!known->takesValue && value) UsageError(command, std::string(word) + " takes no value");
        if (known->takesValue && !value) {
            if (i + 1 >= argc) UsageError(command, std::string(word) + " needs a value");
            value = argv[++i];
        }
        if (arguments.Has(word)) UsageError(command, std::string(word) + " is given twice");
        arguments.options.emplace(std::string(word), std::string(value.value_or("")));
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
        UsageError(*arguments.command, std::string(option) + ": '" + *text +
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
                   std::string(option) + ": '" + *text + "' is not a whole number");
    }
    return value;
}

ValueFormat FormatOption(const Arguments &arguments) {
    const std::string format = arguments.Value("--format").value_or("");
    if (format.empty()) return ValueFormat::Both;
    if (format == "dec") return ValueFormat::Decimal;
    if (format == "hex") return ValueFormat::Hex;
    if (format == "bin") return ValueFormat::Binary;
    UsageError(*arguments.command, "--format: '" + format + "' is none of dec, hex, bin");
}

int Fail(const Arguments &arguments, int status, const std::string &message) {
    std::fprintf(stderr, "vidid %s: %s\n", arguments.command->name.data(), message.c_str());
    return status;
}

std::optional<int> StartHost(const Arguments &arguments, Host &host) {
    std::int32_t showLevel = INT32_MAX;
    if (const std::optional<std::string> level = arguments.Value("--log-level")) {
        std::uint32_t number = 0;
        if (*level == "trace" || *level == "all") {
            showLevel = NUV_LOG_TRACE;
        } else if (*level == "error") {
            showLevel = NUV_LOG_ERROR;
        } else if (ParseNumber(*level, INT32_MAX, number)) {
            showLevel = static_cast<std::int32_t>(number);
        } else {
            UsageError(*arguments.command,
                       "--log-level: '" + *level + "' is none of trace (8), error (32) or a level");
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

ChannelSettings LineSettingsFrom(const Arguments &arguments, const DriverInfo &info) {
    const Command &command = *arguments.command;
    ChannelSettings settings;
    settings.port = arguments.Value("--port").value_or("");
    if (settings.port.empty()) {
        UsageError(command, std::string("--port is required: the serial device, as ") +
                                PortExamples());
    }
    if (settings.port.size() > kMaxPortName) {
        UsageError(command, "--port: '" + settings.port + "' is longer than " +
                                std::to_string(kMaxPortName) +
                                " characters; " + LongPortAdvice(settings.port));
    }
    settings.timeout = Unsigned(arguments, "--timeout", 1, kMaxTimeoutUnits, info.timeout);
    settings.line = info.lineSettings;
    settings.line.baud =
        static_cast<std::uint16_t>(Unsigned(arguments, "--baud", 1, 65535, info.lineSettings.baud));
    settings.line.dataBits = static_cast<std::uint16_t>(
        Unsigned(arguments, "--data-bits", 5, 8, info.lineSettings.dataBits));
    if (const std::optional<std::string> stop = arguments.Value("--stop-bits")) {
        constexpr std::string_view kStops[] = {"1", "1.5", "2"};
        bool known = false;
        for (std::uint16_t code = 0; code < std::size(kStops); ++code) {
            if (*stop == kStops[code]) {
                settings.line.stopBits = code;
                known = true;
            }
        }
        if (!known) UsageError(command, "--stop-bits: '" + *stop + "' is none of 1, 1.5, 2");
    }
    if (const std::optional<std::string> parity = arguments.Value("--parity")) {
        constexpr std::string_view kParities[] = {"none", "odd", "even", "mark", "space"};
        bool known = false;
        for (std::uint16_t code = 0; code < std::size(kParities); ++code) {
            if (*parity == kParities[code]) {
                settings.line.parity = code;
                known = true;
            }
        }
        if (!known) {
            UsageError(command,
                       "--parity: '" + *parity + "' is none of none, odd, even, mark, space");
        }
    }
    settings.channel = Unsigned(arguments, "--channel", 0, UINT32_MAX, 0);
    return settings;
}

std::optional<int> CheckAddress(const Arguments &arguments, Host &host, const std::string &text,
                                std::optional<std::int32_t> count, Address &address) {
    const std::int32_t result = count ? host.ParseBlock(text, *count, address)
                                      : host.ParseSingle(text, std::nullopt, address);
    if (result == NUV_DONE) return std::nullopt;
    return Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                "the driver refused the address '" + text + "': " + host.Reason() +
                    " (an address is DDDWWW or DDDWWWBB: DB, word and bit numbers)");
}

std::optional<int> OpenChannel(const Arguments &arguments, Host &host,
                               const ChannelSettings &settings) {
    const std::int32_t result = host.ColdStart(settings);
    if (result == NUV_DONE) return std::nullopt;
    return Fail(
        arguments, result == NUV_REFUSED ? kRefused : kFailed,
        "cannot open port '" + settings.port + "': check the name and that nothing else holds it");
}

std::string Describe(const Address &address, std::size_t count) {
    std::string text = "DB " + std::to_string(address.db);
    if (count > 1) {
        text += " words " + std::to_string(address.word) + " to " +
                std::to_string(address.word + count - 1);
    } else {
        text += " word " + std::to_string(address.word);
    }
    if (address.bit >= 0) text += " bit " + std::to_string(address.bit);
    return text;
}

std::vector<std::string> ValueRows(const Address &address, const std::vector<std::uint16_t> &values,
                                   ValueFormat format) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
        char row[96];
        const auto word = static_cast<unsigned>(address.word + i);
        if (address.bit >= 0) {
            std::snprintf(row, sizeof row, "DB %3u  word %3u  bit %2d  %u",
                          static_cast<unsigned>(address.db), word, address.bit,
                          static_cast<unsigned>(values[i]));
        } else {
            std::snprintf(row, sizeof row, "DB %3u  word %3u  %s",
                          static_cast<unsigned>(address.db), word,
                          WordText(values[i], format).c_str());
        }
        rows.emplace_back(row);
    }
    return rows;
}

}  // namespace vidid::cli
