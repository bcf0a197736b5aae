// SPDX-License-Identifier: MIT
// The scan classes' rows: a plant of 200 tags in 4 DBs with gaps on the
// paced line, its scan cycle against the line time of its grouped reads
// measured alone and against one SingleRead per tag; and three lines at
// once, one of them silent, against each line alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rig.h"

namespace vidid::bench {

struct ScanPlan {
    std::size_t cycles;      // scan cycles measured, each way
    std::size_t perTagTags;  // tags read one SingleRead each (scaled to all 200 when fewer)
};

void ScanRows(Env &env, const std::string &libraryPath, std::uint32_t baud, const ScanPlan &plan);

}  // namespace vidid::bench
