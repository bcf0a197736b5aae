// SPDX-License-Identifier: MIT
// The primary host's STATE, as the edge node follows it: the retained
// message on spBv1.0/STATE/<host id>, JSON {"online": true|false,
// "timestamp": <ms since 1970>}. The node publishes births only while the
// host is online. A STATE older than the last online one is a late copy of a
// past session (a will delivered late, a retained message of another broker)
// and changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vidid::cli::gateway::mqtt {

struct HostState {
    bool online = false;
    std::uint64_t timestamp = 0;
};

// The payload as a STATE: an object with "online" (a boolean) and
// "timestamp" (a whole number); other members are passed over. False with
// the reason for anything else.
bool ReadHostState(std::string_view payload, HostState &state, std::string &why);

class PrimaryHost {
public:
    enum class Verdict { kOnline, kOffline, kStale, kUnreadable };

    explicit PrimaryHost(std::string id) : id_(std::move(id)) {}
    const std::string &id() const { return id_; }
    // spBv1.0/STATE/<host id>
    std::string Topic() const;

    // What the STATE says, and the host's state after it.
    Verdict Observe(std::string_view payload, std::string &why);
    // A new connection knows nothing of the host until its STATE arrives; the
    // last online timestamp is kept, so that an older STATE stays ignored.
    void Forget() { online_ = false; }
    bool online() const { return online_; }

private:
    std::string id_;
    bool online_ = false;
    bool seen_ = false;
    std::uint64_t lastOnline_ = 0;
};

}  // namespace vidid::cli::gateway::mqtt
