// SPDX-License-Identifier: MIT
// The entry point and the operation table.
#include <atomic>

#include "driver/driver.h"
#include "driver/lifecycle.h"
#include "plc/parse.h"
#include "plc/read.h"
#include "plc/write.h"

namespace vidid {
namespace {

// Shared by all channels; set once by EndNuv and never cleared while loaded.
// Atomic, since EndNuv on one thread may meet NuvMain on another.
std::atomic<bool> EndedFlag{false};

// Indexed by operation code minus 1; codes 8, 9 and 16 have no handler.
constexpr Handler kOperations[16] = {
    ColdStart,        // 1
    WarmStart,        // 2
    SingleParse,      // 3 SingleAddressParser
    BlockParse,       // 4 BlockAddressParser
    SingleRead,       // 5
    BlockRead,        // 6
    SingleWrite,      // 7
    nullptr,          // 8
    nullptr,          // 9
    BlockWrite,       // 10
    EndNuv,           // 11
    CloseCom,         // 12
    ReOpenCom,        // 13
    GetNuvInfo,       // 14
    ChangeNuvParams,  // 15
    nullptr,          // 16
};

}  // namespace

bool IsEnded() { return EndedFlag.load(); }
void SetEnded() { EndedFlag.store(true); }

std::int32_t BlockWrite(CallBlock &) { return NUV_REFUSED; }

}  // namespace vidid

extern "C" NUV_API int32_t NUV_CALL NuvMain(CallBlock *callBlock) {
    using namespace vidid;
    // An ended driver does nothing, but a read or write that did nothing must
    // not say done: the host would take its stale values as fresh.
    if (IsEnded()) {
        const std::uint32_t code = callBlock->operation;
        const bool dataOperation =
            code == NUV_SINGLE_READ || code == NUV_BLOCK_READ || code == NUV_SINGLE_WRITE;
        return dataOperation ? NUV_REFUSED : NUV_DONE;
    }
    const std::uint32_t operation = callBlock->operation;
    if (operation == 0 || operation > 16) return NUV_FAILED;
    const Handler handler = kOperations[operation - 1];
    if (handler == nullptr) return NUV_FAILED;
    return handler(*callBlock);
}
