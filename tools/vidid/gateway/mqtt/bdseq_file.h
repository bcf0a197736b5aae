// SPDX-License-Identifier: MIT
// The state file: the bdSeq of the node's last CONNECT, kept across restarts
// so that a new session never repeats the bdSeq of the one before (a host
// would take the old session's NDEATH for the new one's). It holds the number
// in decimal and a newline; it is replaced whole at every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vidid::cli::gateway::mqtt {

class BdSeqFile {
public:
    explicit BdSeqFile(std::string path) : path_(std::move(path)) {}

    // The bdSeq it holds, none when there is no file yet; false when the
    // file is there but cannot be read or holds anything else.
    bool Load(std::optional<std::uint8_t> &last, std::string &error) const;
    bool Store(std::uint8_t bdSeq, std::string &error) const;
    const std::string &path() const { return path_; }

    // The bdSeq after this one: 255 is followed by 0.
    static std::uint8_t Next(std::optional<std::uint8_t> last) {
        return last ? static_cast<std::uint8_t>(*last + 1) : 0;
    }

private:
    std::string path_;
};

}  // namespace vidid::cli::gateway::mqtt
