// SPDX-License-Identifier: MIT
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "os/terminal.h"

namespace vidid::cli {

bool LiveTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

std::size_t TerminalColumns(std::size_t fallback) {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return fallback;
    return size.ws_col;
}

bool Utf8Output() {
    std::setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

void SilenceStdout() { std::freopen("/dev/null", "w", stdout); }

}  // namespace vidid::cli
