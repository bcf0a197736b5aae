// SPDX-License-Identifier: MIT
// The commands, each its row of the table, made by its own file; and the runs
// of what needs Linux (demo's pty, serve's sockets, plant files), which one
// stub replaces on Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"

namespace vidid::cli {

const Command &InfoCommand();
const Command &ParseCommand();
const Command &ReadCommand();
const Command &WriteCommand();
const Command &WatchCommand();
const Command &ScanCommand();
const Command &ServeCommand();
const Command &PortsCommand();
const Command &DemoCommand();

int RunDemo(const Arguments &arguments);
int RunServe(const Arguments &arguments);

// read, watch and write with --config, a plant file (Linux: it is read with toml++,
// and its lines run on threads): the option, what the help says of it, and
// the runs. None of them on Windows.
std::vector<OptionKind> PlantOptions();
std::string PlantHelp(std::string_view command);
int ReadTags(const Arguments &arguments);
int WatchTags(const Arguments &arguments);
int WriteTag(const Arguments &arguments);

}  // namespace vidid::cli
