// SPDX-License-Identifier: MIT
// What the standard output is: a terminal the live views may redraw, and how
// it shows text. Platform code, one file per platform (terminal_posix.cpp).
#pragma once

#include <cstddef>

namespace vidid::cli {

// True when stdout is a terminal that takes the escape sequences which
// redraw lines in place (a Windows console is switched to take them).
bool LiveTerminal();
// The terminal's width in characters, or fallback when it cannot be told.
std::size_t TerminalColumns(std::size_t fallback);
// True when text goes out as UTF-8 (else the banner's boxes are drawn in ASCII).
bool Utf8Output();
// Sends stdout to the null device, for -q: nothing a command prints reaches anyone.
void SilenceStdout();

}  // namespace vidid::cli
