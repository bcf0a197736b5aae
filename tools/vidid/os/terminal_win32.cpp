// SPDX-License-Identifier: MIT
#include <windows.h>

#include <cstdio>

#include "os/terminal.h"

namespace vidid::cli {

bool LiveTerminal() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || out == nullptr || ::GetConsoleMode(out, &mode) == 0) {
        return false;
    }
    // Consoles before Windows 10 refuse the escape sequences: they get the
    // appended rows a file gets.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t TerminalColumns(std::size_t fallback) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) {
        return fallback;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : fallback;
}

bool Utf8Output() { return ::GetConsoleOutputCP() == CP_UTF8; }

void SilenceStdout() { std::freopen("NUL", "w", stdout); }

}  // namespace vidid::cli
