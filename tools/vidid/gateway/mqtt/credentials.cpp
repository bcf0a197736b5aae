// SPDX-License-Identifier: MIT
#include "gateway/mqtt/credentials.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vidid::cli::gateway::mqtt {
namespace {

// Far past any password; a larger file is not one.
constexpr std::size_t kMostBytes = 1024;

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool ReadFile(const std::string &path, std::string &password, std::string &error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat facts {};
    bool done = fstat(fd, &facts) == 0;
    if (!done) {
        error = "cannot read the password file " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(facts.st_mode)) {
        error = "the password file " + path + " is not a regular file";
        done = false;
    } else if ((facts.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Checked on the open file, so that it cannot be swapped in between.
        error = "the password file " + path + " has mode " + Mode(facts.st_mode) +
                ": its group or others may read or change it, so it is not used; make it its "
                "owner's alone (chmod 600 " + path + ")";
        done = false;
    }
    char buffer[kMostBytes + 1];
    ssize_t got = 0;
    if (done) {
        got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            error = "cannot read the password file " + path + ": " + std::strerror(errno);
            done = false;
        } else if (static_cast<std::size_t>(got) > kMostBytes) {
            error = "the password file " + path + " holds more than " + std::to_string(kMostBytes) +
                    " bytes: it is not a password file";
            done = false;
        }
    }
    close(fd);
    if (done) password.assign(buffer, static_cast<std::size_t>(got));
    explicit_bzero(buffer, sizeof buffer);
    if (!done) return false;
    if (!password.empty() && password.back() == '\n') password.pop_back();
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        error = "the password file " + path + " is empty";
        return false;
    }
    return true;
}

}  // namespace

bool ReadPassword(const PasswordSource &source, std::string &password, std::string &error) {
    if (!source.file.empty() && !source.variable.empty()) {
        error = "the password comes from a file or from an environment variable, not from both";
        return false;
    }
    if (!source.file.empty()) return ReadFile(source.file, password, error);
    const char *value = std::getenv(source.variable.c_str());
    if (value == nullptr || *value == '\0') {
        error = "the environment variable " + source.variable + ", which should hold the broker's "
                "password, is not set or empty";
        return false;
    }
    password = value;
    return true;
}

void Wipe(std::string &secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
    secret.shrink_to_fit();
}

}  // namespace vidid::cli::gateway::mqtt
