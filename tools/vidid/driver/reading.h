// SPDX-License-Identifier: MIT
// One read of a gate through the host: the values, or why it failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/cause.h"
#include "driver/host.h"

namespace vidid::cli {

// A gate as the command line names it: ADDRESS, or ADDRESS:N for a block of N words.
struct Gate {
    std::string text;  // the address alone
    std::optional<std::int32_t> count;
    Address address;
};
std::size_t Words(const Gate &gate);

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
// A SingleRead, or a BlockRead for a gate with a count.
Reading ReadGate(Host &host, const Gate &gate);

}  // namespace vidid::cli
