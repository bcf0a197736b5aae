// SPDX-License-Identifier: MIT
// The broker password, from a file of the node's user alone or from an
// environment variable. The secret is never put in a message: errors name
// the file or the variable, never what it holds.
#pragma once

#include <string>

namespace vidid::cli::gateway::mqtt {

struct PasswordSource {
    std::string file;      // a file that holds the password (one line)
    std::string variable;  // or the name of an environment variable that does
};

// Whether a password is asked for at all.
inline bool Given(const PasswordSource &source) {
    return !source.file.empty() || !source.variable.empty();
}

// The password from its one source: a regular file that neither its group nor
// others may read or write (a trailing newline is not part of it), or the
// variable, set and not empty. False with the reason otherwise.
bool ReadPassword(const PasswordSource &source, std::string &password, std::string &error);

// Overwrites the text before it is freed, so that no copy of a secret lingers.
void Wipe(std::string &secret);

}  // namespace vidid::cli::gateway::mqtt
