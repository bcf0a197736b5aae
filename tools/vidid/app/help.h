// SPDX-License-Identifier: MIT
// The help, made from the command table and each command's options, so that
// it cannot drift from what the commands take.
#pragma once

#include <cstdio>

#include "app/command.h"

namespace vidid::cli {

// vidid --help: every command, then every option once, in its section.
void GeneralHelp(std::FILE *out);
// vidid COMMAND --help: its usage and description, then its options.
void CommandHelp(const Command &command);

}  // namespace vidid::cli
