// SPDX-License-Identifier: MIT
// Bytes written as hex text, as the tests compare them with the line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/text.h"

namespace vidid::sim_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes H(const std::string &hex) {
    Bytes bytes;
    if (!hex.empty() && !vidid::sim::ParseHexBytes(hex, bytes)) ADD_FAILURE() << "bad hex " << hex;
    return bytes;
}

}  // namespace vidid::sim_test
