// SPDX-License-Identifier: MIT
// vidid: the driver's command-line host for integrators. It loads the driver
// (libvidid.so, VIDID.DLL) at run time and calls NuvMain exactly as a host application would.
#include <cstdio>
#include <string_view>

#include "app/command.h"
#include "app/help.h"
#include "app/session.h"
#include "os/terminal.h"
#include "vidid/nuv.h"

int main(int argc, char **argv) {
    using namespace vidid::cli;
    if (argc < 2) {
        std::fprintf(stderr, "vidid: a command is needed (try 'vidid --help')\n");
        return kUsage;
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "help" || name == "-h") {
        GeneralHelp(stdout);
        return kDone;
    }
    if (name == "--version" || name == "-V") {
        std::printf("vidid %s\n", VIDID_VERSION);
        return kDone;
    }
    for (const Command *entry : Commands()) {
        const Command &command = *entry;
        if (command.name != name) continue;
        const Arguments arguments = ParseArguments(command, argc - 2, argv + 2);
        if (arguments.Has("--help")) {
            CommandHelp(command);
            return kDone;
        }
        if (arguments.Has("--quiet")) {
            if (arguments.Has("--line-trace") || arguments.Has("--driver-log")) {
                UsageError(command, "--quiet prints nothing, so it excludes --line-trace and "
                                    "--driver-log");
            }
            SetQuiet(true);
            SilenceStdout();
        }
        return command.run(arguments);
    }
    std::fprintf(stderr, "vidid: unknown command '%s' (try 'vidid --help')\n", argv[1]);
    return kUsage;
}
