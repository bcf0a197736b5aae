// SPDX-License-Identifier: MIT
// The Modbus TCP gateway's rows: a one-register read through `vidid serve`
// on the paced line against the driver's own SingleRead on a line of the same
// pace, and a read the gateway answers from its copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rig.h"

namespace vidid::bench {

// reads: paced reads of each kind; the copy is read 20 times as often.
void GatewayRows(Env &env, const std::string &libraryPath, std::uint32_t baud, std::size_t reads);

}  // namespace vidid::bench
