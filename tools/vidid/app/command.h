// SPDX-License-Identifier: MIT
// A command of vidid: its row of the command table. Each file in commands/
// makes its own row; commands/table.cpp puts them in the order --help shows.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "app/arguments.h"

namespace vidid::cli {

struct Command {
    std::string_view name;
    std::string_view summary;
    std::string_view help;  // usage and description; the options' lines follow
    std::vector<OptionKind> options;
    int (*run)(const Arguments &arguments);
};

std::span<const Command *const> Commands();

}  // namespace vidid::cli
