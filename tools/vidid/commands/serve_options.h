// SPDX-License-Identifier: MIT
// The values of vidid serve's options that are more than a number: the DBs
// that may be written, and the addresses to listen on.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace vidid::cli {

// "5,10-12" as a set of DB numbers; false with a reason.
bool ParseDbList(std::string_view text, std::bitset<256> &dbs, std::string &error);
// "127.0.0.1:1502", "[::1]:1502", "localhost:1502"; false with a reason.
bool ParseListen(std::string_view text, std::string &host, std::uint16_t &port, std::string &error);
// As ParseListen, or a bare port, which listens on loopback: 9502 is 127.0.0.1:9502.
bool ParseMetricsListen(std::string_view text, std::string &host, std::uint16_t &port,
                        std::string &error);

}  // namespace vidid::cli
