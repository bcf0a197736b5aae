// SPDX-License-Identifier: MIT
// A tag's writes (plant/write.h) as the one line request that makes them, so
// that a write a network client asks for by tag goes through the line's
// queue, policy and copy as a write by register does.
#pragma once

#include <optional>
#include <span>

#include "gateway/request.h"
#include "plant/write.h"

namespace vidid::cli::gateway {

// A bit write, or SingleWrites of consecutive words in ascending order (a
// tag's words, high word first): one request. None for writes that are
// neither, which no tag plans.
std::optional<LineRequest> RequestOf(std::span<const plant::WordWrite> writes);

}  // namespace vidid::cli::gateway
