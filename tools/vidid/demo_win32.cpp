// The demo serves its simulated controller on a pty, which Windows lacks.
#include <cstdio>

#include "cli.h"

namespace vidid::cli {

int Demo(const Arguments &) {
    std::fprintf(stderr,
                 "vidid demo: runs on Linux only (its simulated controller needs a pty); "
                 "on Windows try info, read and write against a port\n");
    return kUsage;
}

}  // namespace vidid::cli
