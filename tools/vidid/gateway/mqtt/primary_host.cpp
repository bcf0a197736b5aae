// SPDX-License-Identifier: MIT
#include "gateway/mqtt/primary_host.h"

#include <cctype>

#include "gateway/mqtt/topics.h"

namespace vidid::cli::gateway::mqtt {
namespace {

// A reader of the little JSON a STATE holds: one flat object whose members
// are strings, numbers, true, false or null. Nested values are refused: a
// STATE has none, and refusing them keeps the reader small and bounded.
class Reader {
public:
    // Only a view is kept, so the payload must outlive the reader; ReadHostState uses it within a
    // single call.
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads the members in any order; if one comes twice, the last counts. state is filled along
    // the way, so after a false return it may hold part of the message.
    bool Object(HostState &state, std::string &why) {
        bool haveOnline = false;
        bool haveTime = false;
        if (!Take('{')) return Fail("it is not a JSON object", why);
        // The closing brace is tried before the comma, so "{}" ends at once and then fails for
        // lacking both members. After a comma a name must follow, which refuses
        // "{"online":true,}".
        for (bool first = true; !Take('}'); first = false) {
            if (!first && !Take(',')) return Fail("its members are not separated by ','", why);
            std::string key;
            if (!String(key) || !Take(':')) return Fail("a member has no name", why);
            if (key == "online") {
                if (!Boolean(state.online)) return Fail("\"online\" is not true or false", why);
                haveOnline = true;
            } else if (key == "timestamp") {
                if (!Whole(state.timestamp)) return Fail("\"timestamp\" is not a whole number", why);
                haveTime = true;
            } else if (!Skip()) {
                return Fail("a member's value is not a plain JSON value", why);
            }
        }
        Space();
        // Take has consumed the closing brace, so anything but white space after it refuses the
        // whole payload.
        if (at_ != text_.size()) return Fail("something follows the object", why);
        if (!haveOnline || !haveTime) return Fail("it lacks \"online\" or \"timestamp\"", why);
        return true;
    }

private:
    static bool Fail(const char *reason, std::string &why) {
        why = reason;
        return false;
    }
    void Space() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // Moves past white space in either case, but past the character only on a match, so a caller
    // can try one character and then another.
    bool Take(char c) {
        Space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Does not look at what follows the word. "trueish" is still refused, because Object then
    // finds neither ',' nor '}'.
    bool Word(std::string_view word) {
        Space();
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    // Escapes are kept as they stand: the names the node looks for have none.
    bool String(std::string &out) {
        if (!Take('"')) return false;
        for (; at_ < text_.size(); ++at_) {
            if (text_[at_] == '"') {
                ++at_;
                return true;
            }
            // The backslash is dropped and the character after it taken as it is, so \" does not
            // end the string. A backslash at the very end of the text fails.
            if (text_[at_] == '\\' && ++at_ == text_.size()) return false;
            out += text_[at_];
        }
        return false;
    }
    bool Boolean(bool &out) {
        if (Word("true")) return out = true, true;
        if (Word("false")) return out = false, true;
        return false;
    }
    // Takes digits only. "12.5" yields 12 here and is refused by Object at the '.', while "-1"
    // fails at once for want of a digit.
    bool Whole(std::uint64_t &out) {
        Space();
        const std::size_t start = at_;
        out = 0;
        for (; at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])); ++at_) {
            // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of about
            // 1.8e19; a twentieth could overflow, so it is refused.
            if (at_ - start >= 19) return false;  // past what 64 bits hold for sure
            out = out * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
        }
        return at_ > start;
    }
    bool Skip() {
        std::string ignored;
        bool flag = false;
        Space();
        if (at_ < text_.size() && text_[at_] == '"') return String(ignored);
        if (Boolean(flag) || Word("null")) return true;
        // A number is judged by its characters alone, since its value is thrown away. '{' and '['
        // are not among them, so a nested value moves nothing and returns false.
        const std::size_t start = at_;
        while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) ||
                                      std::string_view("+-.eE").find(text_[at_]) !=
                                          std::string_view::npos))
            ++at_;
        return at_ > start;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// On false, state is not to be used; Observe passes a local one, so a bad payload leaves the host
// as it was.
bool ReadHostState(std::string_view payload, HostState &state, std::string &why) {
    return Reader(payload).Object(state, why);
}

std::string PrimaryHost::Topic() const {
    return std::string(kNamespace) + "/STATE/" + id_;
}

PrimaryHost::Verdict PrimaryHost::Observe(std::string_view payload, std::string &why) {
    HostState state;
    if (!ReadHostState(payload, state, why)) return Verdict::kUnreadable;
    // Only an older timestamp is stale; an equal one counts, so an offline STATE with the
    // timestamp of its own online one takes effect. After online at 1000, offline at 1000 is
    // accepted and online at 900 is not.
    if (seen_ && state.timestamp < lastOnline_) {
        why = "its timestamp " + std::to_string(state.timestamp) + " is older than the last online one (" +
              std::to_string(lastOnline_) + ")";
        return Verdict::kStale;
    }
    online_ = state.online;
    // An offline STATE does not move the mark: after online at 1000 and offline at 2000, online at
    // 1500 is still accepted.
    if (state.online) {
        seen_ = true;
        lastOnline_ = state.timestamp;
    }
    return state.online ? Verdict::kOnline : Verdict::kOffline;
}

}  // namespace vidid::cli::gateway::mqtt
