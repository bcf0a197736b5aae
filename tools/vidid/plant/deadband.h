// SPDX-License-Identifier: MIT
// Which values are news to whoever was told the last one: the first value,
// a number that moved more than its deadband from the last value reported
// (any change without one), any other value that differs.
#pragma once

#include <optional>

#include "plant/types.h"

namespace vidid::cli::plant {

class Deadband {
public:
    explicit Deadband(std::optional<double> band = std::nullopt) : band_(band) {}
    // True when the value is to be reported; it is then the last reported.
    bool Report(const Value &value);
    // The next value is reported whatever it is (after a reading without one).
    void Forget() { last_.reset(); }

private:
    std::optional<double> band_;
    std::optional<Value> last_;
};

}  // namespace vidid::cli::plant
