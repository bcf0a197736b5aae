// vidid scan: which DBs a controller has, found through the driver by reading
// data word 0 of each DB of a range.
#pragma once

#include "cli.h"

namespace vidid::cli {

int Scan(const Arguments &arguments);

}  // namespace vidid::cli
