// SPDX-License-Identifier: MIT
// vidid scan: what a failed read of a DB's word 0 says of the DB.
#pragma once

#include "driver/cause.h"

namespace vidid::cli {

// What a read of a DB's word 0 says of the DB: there, answered as missing,
// or no answer to go by (the line's failure, not the controller's word).
enum class DbVerdict { kFound, kMissing, kUnanswered };
inline DbVerdict VerdictFor(Cause cause) {
    if (cause == Cause::kDone) return DbVerdict::kFound;
    return cause == Cause::kNoSuchDb ? DbVerdict::kMissing : DbVerdict::kUnanswered;
}


}  // namespace vidid::cli
