// SPDX-License-Identifier: MIT
// A fresh folder as the working directory for the object's lifetime, gone
// afterwards. Ports are reached through short links there, so that every
// name fits the 11 characters of a port name, and no initialisation file of
// anyone else's is found.
#pragma once

#include <string>

namespace vidid::host {

class WorkingFolder {
public:
    explicit WorkingFolder(const char *tag);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    // Points ./name at target, replacing an older link of that name.
    bool Link(const std::string &name, const std::string &target) const;

private:
    std::string path_;
    std::string previous_;
};

}  // namespace vidid::host
