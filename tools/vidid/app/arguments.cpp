// SPDX-License-Identifier: MIT
#include "app/arguments.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "app/command.h"
#include "output/text.h"

namespace vidid::cli {
namespace {

constexpr Alias kAliases[] = {
    {"-p", "--port"},         {"-t", "--timeout"},        {"-b", "--baud"},
    {"-c", "--count"},        {"-i", "--interval"},       {"-f", "--format"},
    {"-q", "--quiet"},        {"-h", "--help"},           {"--trace", "--line-trace"},
    {"--log-level", "--driver-log"}, {"--block", "--count", "parse"},
};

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

}  // namespace

std::uint16_t Choice(const Command &command, std::string_view option, const std::string &given,
                     std::span<const std::string_view> names) {
    for (std::size_t code = 0; code < names.size(); ++code) {
        if (given == names[code]) return static_cast<std::uint16_t>(code);
    }
    std::string list;
    for (const std::string_view name : names) list += (list.empty() ? "" : ", ") + std::string(name);
    UsageError(command, std::string(option) + ": '" + given + "' is none of " + list);
}

std::span<const Alias> Aliases() { return kAliases; }

std::string_view Canonical(std::string_view name, std::string_view command) {
    for (const Alias &alias : kAliases) {
        if (alias.alias == name && (alias.command.empty() || alias.command == command)) {
            return alias.option;
        }
    }
    return name;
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

void Positional(const Arguments &arguments, std::size_t words) {
    const std::size_t given = arguments.positional.size();
    if (given == words) return;
    UsageError(*arguments.command,
               given < words ? std::string("missing ") + (given == 0 ? "ADDRESS" : "VALUE")
                             : "unexpected '" + arguments.positional[words] + "'");
}

void NoPositional(const Arguments &arguments) {
    if (!arguments.positional.empty()) {
        UsageError(*arguments.command, "unexpected '" + arguments.positional[0] + "'");
    }
}

}  // namespace vidid::cli
