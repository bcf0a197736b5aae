// SPDX-License-Identifier: MIT
#include "gateway/tag_write.h"

namespace vidid::cli::gateway {

std::optional<LineRequest> RequestOf(std::span<const plant::WordWrite> writes) {
    if (writes.empty()) return std::nullopt;
    const Address &first = writes.front().address;
    if (first.db >= 256 || first.word >= kWordsPerDb) return std::nullopt;
    LineRequest request;
    // DBs lie end to end in the request's numbering: word 3 of DB 5 becomes 5 * kWordsPerDb + 3.
    request.word = first.db * kWordsPerDb + first.word;
    if (first.bit >= 0) {
        if (writes.size() != 1 || first.bit > 15) return std::nullopt;
        request.kind = LineRequest::Kind::kWriteBits;
        request.bits.push_back({static_cast<std::uint32_t>(first.bit), writes.front().value != 0});
        return request;
    }
    request.kind = LineRequest::Kind::kWriteWords;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Address &address = writes[i].address;
        // Each word must sit at the first plus its index: words 3, 4, 5 pass, but 3, 5 or 4, 3
        // give no request. The bound is tested on every word because a run past the end of its DB
        // would carry on into the next one.
        if (address.db != first.db || address.bit >= 0 || address.word != first.word + i ||
            address.word >= kWordsPerDb) {
            return std::nullopt;
        }
        request.values.push_back(writes[i].value);
    }
    request.count = static_cast<std::uint32_t>(writes.size());
    return request;
}

}  // namespace vidid::cli::gateway
