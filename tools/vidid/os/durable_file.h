// SPDX-License-Identifier: MIT
// A small file replaced whole, so that a crash or a power cut at any moment
// leaves either the old contents or the new, never a mix or nothing
// (durable_file_posix.cpp).
#pragma once

#include <string>
#include <string_view>

namespace vidid::cli {

// Writes the contents to a new file beside the path, flushes it to the disk,
// renames it over the path and flushes the folder. False with the reason in
// error; the old file is then as it was.
bool ReplaceFileDurably(const std::string &path, std::string_view contents, std::string &error);

}  // namespace vidid::cli
