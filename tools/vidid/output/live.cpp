// SPDX-License-Identifier: MIT
#include "output/live.h"

#include <cstdio>

namespace vidid::cli {

void LiveLines::Show(const std::vector<std::string> &lines) {
    if (inPlace_ && drawn_ > 0) std::printf("\x1b[%zuA", drawn_);
    for (const std::string &line : lines) {
        std::printf(inPlace_ ? "\r\x1b[2K%s\n" : "%s\n", line.c_str());
    }
    std::fflush(stdout);
    drawn_ = lines.size();
}

void DrawInPlace(const std::string &line) {
    std::printf("\r\x1b[2K%s", line.c_str());
    std::fflush(stdout);
}

void ClearInPlace() { std::printf("\r\x1b[2K"); }

}  // namespace vidid::cli
