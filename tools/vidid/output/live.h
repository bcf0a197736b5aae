// SPDX-License-Identifier: MIT
// Text that a terminal shows in place: lines redrawn over the ones before, or
// appended where the output is no terminal (or something else prints too).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vidid::cli {

class LiveLines {
public:
    explicit LiveLines(bool inPlace) : inPlace_(inPlace) {}
    // Replaces the lines shown before, or appends these after them.
    void Show(const std::vector<std::string> &lines);

private:
    bool inPlace_;
    std::size_t drawn_ = 0;
};

// One line redrawn in place, such as a progress bar, and its removal.
void DrawInPlace(const std::string &line);
void ClearInPlace();

}  // namespace vidid::cli
