// SPDX-License-Identifier: MIT
// GetNuvInfo: what the driver is and what it needs, all constants.
#include "driver/driver.h"

namespace vidid {
namespace {

// The short name, its terminator, then the models the driver serves.
constexpr char kShortNameBlock[] =
    "Siemens S5 1xx-U \0"
    "95U, 100U and 115U through programming port";

// A box of code page 437 double lines around one line of 72 characters.
#define VIDID_EDGE_8 "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
#define VIDID_EDGE_72 \
    VIDID_EDGE_8 VIDID_EDGE_8 VIDID_EDGE_8 VIDID_EDGE_8 VIDID_EDGE_8 VIDID_EDGE_8 VIDID_EDGE_8 VIDID_EDGE_8 VIDID_EDGE_8
constexpr char kBanner[] =
    "\x08\x0A"
    "\xC9" VIDID_EDGE_72 "\xBB\x0A"
    "\xBA" "  VIDID: Siemens S5 100-U Family PLC, through programming port (32-bit) " "\xBA\x0A"
    "\xC8" VIDID_EDGE_72 "\xBC";
#undef VIDID_EDGE_72
#undef VIDID_EDGE_8

static_assert(sizeof kShortNameBlock == 17 + 1 + 43 + 1);
static_assert(sizeof kBanner == 226 + 1);

}  // namespace

std::int32_t GetNuvInfo(CallBlock &callBlock) {
    DriverInfo &info = ParamsOf<DriverInfo>(callBlock);
    info.word70 = 70;
    info.shortName = kShortNameBlock;
    info.banner = kBanner;
    info.contextSize = NUV_CONTEXT_SIZE;
    info.timeout = 4;
    info.lineSettings = LineSettings{9600, 8, 2, 2};
    info.word1 = 1;
    Log(kLogTrace, "VIDID> GetNuvInfo() exited");
    return NUV_DONE;
}

}  // namespace vidid
