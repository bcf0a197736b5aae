// The gateway serves Modbus TCP from Linux only; vidid.exe says so.
#include <cstdio>

#include "serve.h"

namespace vidid::cli {

int Serve(const Arguments &) {
    std::fprintf(stderr,
                 "vidid serve: runs on Linux only; run the gateway on a Linux machine beside "
                 "the controller's serial line\n");
    return kUsage;
}

}  // namespace vidid::cli
