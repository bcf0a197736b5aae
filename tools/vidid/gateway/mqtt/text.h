// SPDX-License-Identifier: MIT
// Text that crosses the broker: UTF-8, which MQTT and protobuf strings must
// be, and what of a host's text may stand in the node's log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vidid::cli::gateway::mqtt {

// No overlong form, surrogate, stray byte or code point past U+10FFFF.
bool ValidUtf8(std::string_view text);
// The text for a log line: control characters as \xNN, at most `most` bytes
// and "..." after, so that a name from the network can fake no line.
std::string Printable(std::string_view text, std::size_t most = 80);

}  // namespace vidid::cli::gateway::mqtt
