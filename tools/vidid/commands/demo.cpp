// SPDX-License-Identifier: MIT
// vidid demo: its row of the table (the run is Linux's, in demo_posix.cpp).
#include "app/options.h"
#include "commands/commands.h"

namespace vidid::cli {

const Command &DemoCommand() {
    static const Command command = {"demo", "a short session against a simulated controller",
     "Usage: vidid demo [--line-trace] [OPTION]...\n"
     "Starts a simulated controller on a pty, with a few DBs preset, and runs a short\n"
     "session through the driver: info; read a word, a bit and a block; write a word;\n"
     "set and clear a bit; read each back. Exit status 0 when every step gave the\n"
     "expected result, else 2, naming the step.\n",
     Join({{"--line-trace", false, "", "print the line trace of every step"}},
          kDriverOptions),
     RunDemo};
    return command;
}

}  // namespace vidid::cli
