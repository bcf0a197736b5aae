// SPDX-License-Identifier: MIT
// The driver's entry point and its operation table: the ended flag and the
// handlers of its own. The channel's types come from channel/channel.h.
#pragma once

#include <cstdint>

#include "channel/channel.h"

namespace vidid {

// The process-wide ended flag, set by EndNuv: from then on NuvMain does nothing.
bool IsEnded();
void SetEnded();

using Handler = std::int32_t (*)(CallBlock &);

// Operation handlers, one per row of the operation table.
std::int32_t BlockWrite(CallBlock &callBlock);
std::int32_t GetNuvInfo(CallBlock &callBlock);

}  // namespace vidid
