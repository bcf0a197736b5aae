// SPDX-License-Identifier: MIT
// Starting, restarting, reconfiguring, closing and ending a channel. Each
// handler takes the host's call block and returns the operation's result.
#pragma once

#include <cstdint>

#include "driver/driver.h"

namespace vidid {

// Fills the context from the ColdStartParams, reads the initialisation file
// and opens the port when openNow is set. 0 done; 1 the port cannot be opened.
// A handle the context held is dropped, not closed.
std::int32_t ColdStart(CallBlock &callBlock);

// Holds a 2000 ms break on an open port. Always 0.
std::int32_t WarmStart(CallBlock &callBlock);

// Closes the port if one is open. 0 done; 2 the close failed, handle kept.
std::int32_t CloseCom(CallBlock &callBlock);

// Opens the port the context describes, closing nothing first. 0 done; 2 the
// open failed, portHandle unchanged.
std::int32_t ReOpenCom(CallBlock &callBlock);

// Takes over the ChangeParams (a new name closes the old port first) and
// opens the port. 0 done; 2 the open failed, the new values stay.
std::int32_t ChangeNuvParams(CallBlock &callBlock);

// Ends the driver for every later call, then closes this channel's port.
// The result of the close: 0 or 2.
std::int32_t EndNuv(CallBlock &callBlock);

}  // namespace vidid
