// SPDX-License-Identifier: MIT
// The driver's messages as a host's log sink receives them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vidid::e2e {

struct Logged {
    std::int32_t level;
    std::string text;
    bool operator==(const Logged &) const = default;
};

// Cleared by each fixture before it sets the sink.
inline std::vector<Logged> logged;
inline void Capture(std::int32_t level, const char *text) { logged.push_back({level, text}); }
inline void PrintTo(const Logged &m, std::ostream *os) {
    *os << "(" << m.level << ", " << m.text << ")";
}

}  // namespace vidid::e2e
