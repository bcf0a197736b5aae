// SPDX-License-Identifier: MIT
// The one table the bench prints: a row per figure, the driver's value, the
// reference it is held to, their ratio and the target, if the figure has one.
#pragma once

#include <cstddef>
#include <string>

namespace vidid::bench {

enum class Goal { kNone, kAtMost, kAtLeast };

struct Row {
    std::string figure;
    std::string driver;
    std::string reference;
    double ratio = -1.0;  // < 0: none
    Goal goal = Goal::kNone;
    double target = 0.0;
    std::string ratioText;  // shown instead of the ratio, when set
    bool heading = false;
};

void Heading(std::string text);
Row &Add(std::string figure, std::string driver, std::string reference, double ratio = -1.0,
         Goal goal = Goal::kNone, double target = 0.0);
// A check that is no figure: counted among the misses when it fails.
void Check(std::string figure, std::string driver, std::string reference, bool holds);

// Prints the table; the number of figures that missed their targets.
std::size_t Print();

std::string Time(double seconds);
std::string Number(const char *format, double value);
inline double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

}  // namespace vidid::bench
