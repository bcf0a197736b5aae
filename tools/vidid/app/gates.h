// SPDX-License-Identifier: MIT
// The gates a command is given: ADDRESS or ADDRESS:N, each checked by the
// driver's parsers before the line opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "driver/host.h"
#include "driver/reading.h"

namespace vidid::cli {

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

}  // namespace vidid::cli
