// vidid scan: which DBs a controller has, found through the driver by reading
// data word 0 of each DB of a range.
#pragma once

#include "cli.h"

namespace vidid::cli {

// What a read of a DB's word 0 says of the DB: there, answered as missing,
// or no answer to go by (the line's failure, not the controller's word).
enum class DbVerdict { kFound, kMissing, kUnanswered };
inline DbVerdict VerdictFor(Cause cause) {
    if (cause == Cause::kDone) return DbVerdict::kFound;
    return cause == Cause::kNoSuchDb ? DbVerdict::kMissing : DbVerdict::kUnanswered;
}

int Scan(const Arguments &arguments);

}  // namespace vidid::cli
