// SPDX-License-Identifier: MIT
// The channel's optional initialisation file, whose one setting is the
// inter-frame gap. Files are looked up in the working directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "driver/driver.h"

namespace vidid {

// Reads the file of callBlock.channel and stores every " IFG = %u" value in
// the context's interFrameGap (the last one wins; above 1000 ms, 1000); other
// non-empty lines are reported as illegal. Only the first 64 KiB are read,
// and a line they end in the middle of is dropped.
// Without a file nothing changes and nothing is logged.
void ReadInitFile(CallBlock &callBlock);

// Tries "<tag><channel:02>.INT", "<tag><channel>.INT" and "<tag>.INT" in turn
// and returns the first regular file that opens, or nullptr. A name that does
// not fit the buffer is skipped, and so is a FIFO, a device or a directory.
// name holds the name of the file that was opened.
std::FILE *OpenInitFile(const char *tag, std::span<char, 16> name, std::uint32_t channel);

}  // namespace vidid
