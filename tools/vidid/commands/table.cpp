// SPDX-License-Identifier: MIT
#include <array>

#include "commands/commands.h"

namespace vidid::cli {

// In the order vidid --help lists them.
std::span<const Command *const> Commands() {
    static const std::array<const Command *, 9> commands = {
        &InfoCommand(),  &ParseCommand(), &ReadCommand(),  &WriteCommand(), &WatchCommand(),
        &ScanCommand(),  &ServeCommand(), &PortsCommand(), &DemoCommand(),
    };
    return commands;
}

}  // namespace vidid::cli
