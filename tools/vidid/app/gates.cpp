// SPDX-License-Identifier: MIT
#include "app/gates.h"

#include "app/session.h"

namespace vidid::cli {

std::optional<int> CheckAddress(const Arguments &arguments, Host &host, const std::string &text,
                                std::optional<std::int32_t> count, Address &address) {
    const std::int32_t result = count ? host.ParseBlock(text, *count, address)
                                      : host.ParseSingle(text, std::nullopt, address);
    if (result == NUV_DONE) return std::nullopt;
    return Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                "the driver refused the address '" + text + "': " + host.Reason() +
                    " (an address is DDDWWW or DDDWWWBB: DB, word and bit numbers)");
}

std::optional<int> CheckGates(const Arguments &arguments, Host &host,
                              const std::vector<std::string> &words, std::vector<Gate> &gates) {
    std::optional<std::int32_t> count;
    if (arguments.Has("--count")) {
        count = static_cast<std::int32_t>(Unsigned(arguments, "--count", 1, 255, 1));
    }
    for (const std::string &word : words) {
        Gate gate{word, count, {}};
        // ADDRESS:N; an address itself holds no colon.
        if (const std::size_t colon = word.rfind(':'); colon != std::string::npos) {
            std::uint32_t length = 0;
            if (!ParseNumber(word.substr(colon + 1), 255, length) || length == 0) {
                UsageError(*arguments.command, "'" + word +
                                                   "': a block is ADDRESS:N, N words from 1 to 255");
            }
            gate.text = word.substr(0, colon);
            gate.count = static_cast<std::int32_t>(length);
        }
        if (const std::optional<int> refused =
                CheckAddress(arguments, host, gate.text, gate.count, gate.address)) {
            return refused;
        }
        gates.push_back(std::move(gate));
    }
    return std::nullopt;
}

std::optional<int> PrepareGates(const Arguments &arguments, Host &host, ChannelSettings &settings,
                                std::vector<Gate> &gates) {
    if (const std::optional<int> failed = StartHost(arguments, host)) return failed;
    settings = LineSettingsFrom(arguments, host.Info());
    return CheckGates(arguments, host, arguments.positional, gates);
}

}  // namespace vidid::cli
