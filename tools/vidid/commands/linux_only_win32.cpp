// SPDX-License-Identifier: MIT
// What vidid.exe says for the commands that need Linux.
#include <cstdio>

#include "commands/commands.h"

namespace vidid::cli {
namespace {

int LinuxOnly(const Arguments &arguments, const char *why) {
    std::fprintf(stderr, "vidid %s: runs on Linux only; %s\n", arguments.command->name.data(), why);
    return kUsage;
}

}  // namespace

int RunDemo(const Arguments &arguments) {
    return LinuxOnly(arguments, "its simulated controller needs a pty; on Windows try info, read "
                                "and write against a port");
}

int RunServe(const Arguments &arguments) {
    return LinuxOnly(arguments, "run the gateway on a Linux machine beside the controller's "
                                "serial line");
}

// vidid.exe reads no plant files: read, watch and write offer no --config there.
std::vector<OptionKind> PlantOptions() { return {}; }
std::string PlantHelp(std::string_view) { return {}; }

int ReadTags(const Arguments &arguments) {
    return LinuxOnly(arguments, "plant files are read on Linux; name the gates here");
}

int WatchTags(const Arguments &arguments) { return ReadTags(arguments); }
int WriteTag(const Arguments &arguments) { return ReadTags(arguments); }

}  // namespace vidid::cli
