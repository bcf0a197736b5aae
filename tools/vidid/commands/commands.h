// SPDX-License-Identifier: MIT
// The commands, each its row of the table, made by its own file; and the runs
// of the two that need Linux (demo's pty, serve's sockets), which one stub
// replaces on Windows.
#pragma once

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

}  // namespace vidid::cli
