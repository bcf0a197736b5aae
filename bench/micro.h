// SPDX-License-Identifier: MIT
// Microbenchmarks of the frame routines on a 255-word data frame: DLE
// doubling (SendDupDLE) and collapsing (ReceiveDupDLE), through a platform
// that writes to nowhere and reads from memory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vidid::bench {

struct MicroResult {
    std::string name;
    std::uint32_t payloadBytes = 0;
    std::uint32_t lineBytes = 0;  // the payload with its DLE bytes doubled
    double realNs = 0.0;          // per call
    double cpuNs = 0.0;
};

// data is the frame's payload as the model holds it; each routine also runs
// on the same length without any DLE and made of DLE bytes only. Every
// benchmark runs for at least minSeconds.
std::vector<MicroResult> RunMicro(std::span<const std::uint8_t> data, double minSeconds);

}  // namespace vidid::bench
