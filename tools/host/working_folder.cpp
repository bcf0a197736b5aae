// SPDX-License-Identifier: MIT
#include "working_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace vidid::host {

WorkingFolder::WorkingFolder(const char *tag) {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / (std::string(tag) + "-XXXXXX")).string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) return;
    std::filesystem::current_path(pattern, error);
    if (error) {
        std::filesystem::remove(pattern, error);
        return;
    }
    previous_ = here.string();
    path_ = pattern;
}

WorkingFolder::~WorkingFolder() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::current_path(previous_, error);
    std::filesystem::remove_all(path_, error);
}

bool WorkingFolder::Link(const std::string &name, const std::string &target) const {
    std::error_code error;
    std::filesystem::remove(name, error);
    std::filesystem::create_symlink(target, name, error);
    return !error;
}

}  // namespace vidid::host
