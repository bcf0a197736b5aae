// The channel's optional initialisation file, whose one setting is the
// inter-frame gap. Files are looked up in the working directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "driver/driver.h"

namespace vidid {

// Reads the file of callBlock.channel and stores every " IFG = %u" value in
// the context's interFrameGap (the last one wins); other non-empty lines are
// reported as illegal. Without a file nothing changes and nothing is logged.
void ReadInitFile(CallBlock &callBlock);

// Tries "<tag><channel:02>.INT", "<tag><channel>.INT" and "<tag>.INT" in turn
// and returns the first that opens, or nullptr. A name that does not fit the
// buffer is skipped. name holds the name of the file that was opened.
std::FILE *OpenInitFile(const char *tag, std::span<char, 16> name, std::uint32_t channel);

}  // namespace vidid
