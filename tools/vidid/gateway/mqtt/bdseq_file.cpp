// SPDX-License-Identifier: MIT
#include "gateway/mqtt/bdseq_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "os/durable_file.h"

namespace vidid::cli::gateway::mqtt {
namespace {

// Longer than any number it may hold: a larger file is not one of ours.
constexpr std::size_t kMostBytes = 16;

}  // namespace

bool BdSeqFile::Load(std::optional<std::uint8_t> &last, std::string &error) const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) {
            last.reset();
            return true;
        }
        error = "cannot read the state file " + path_ + ": " + std::strerror(errno);
        return false;
    }
    char buffer[kMostBytes + 1] = {};
    in.read(buffer, sizeof buffer);
    const std::string text(buffer, static_cast<std::size_t>(in.gcount()));
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + static_cast<unsigned>(text[digits] - '0');
        ++digits;
    }
    const std::string rest = text.substr(digits);
    if (digits == 0 || digits > 3 || value > 255 || (rest != "\n" && !rest.empty())) {
        error = "the state file " + path_ +
                " does not hold a bdSeq (a number from 0 to 255 and a newline); move it away "
                "to start again from bdSeq 0";
        return false;
    }
    last = static_cast<std::uint8_t>(value);
    return true;
}

bool BdSeqFile::Store(std::uint8_t bdSeq, std::string &error) const {
    if (ReplaceFileDurably(path_, std::to_string(bdSeq) + "\n", error)) return true;
    error = "the state file: " + error;
    return false;
}

}  // namespace vidid::cli::gateway::mqtt
