// SPDX-License-Identifier: MIT
// The tag the tests of reads and writes use: press1.value, DB 20.
#pragma once

#include <cstdint>

#include "plant/plant.h"

namespace vidid::plant_test {

inline cli::plant::Tag TagAt(std::uint32_t word, cli::plant::Format format, bool writable = false,
                             bool split = false) {
    cli::plant::Tag tag;
    tag.name = "press1.value";
    tag.address = {20, word, format.bit};
    tag.format = format;
    tag.writable = writable;
    tag.allowSplitWrite = split;
    return tag;
}

}  // namespace vidid::plant_test
