// SPDX-License-Identifier: MIT
#include "plant/write.h"

namespace vidid::cli::plant {
namespace {

// Why the tag takes no write at all, whatever the value: "" when it takes one.
std::string Refusal(const Tag &tag, const Policy &policy) {
    if (!tag.writable) return tag.name + " is not writable (its tag says no writable = true)";
    if (!policy.MayWrite(tag.address.db)) {
        return tag.name + ": its line allows no writes to DB " + std::to_string(tag.address.db);
    }
    if (tag.Words() > 1 && !tag.allowSplitWrite) {
        return tag.name + " takes " + std::to_string(tag.Words()) +
               " words, written one at a time, and the controller can read a torn value between "
               "them; allow_split_write = true in its tag accepts that";
    }
    return {};
}

WritePlan Plan(const Tag &tag, const Checked<std::vector<std::uint16_t>> &words) {
    if (!words.value) return WritePlan::Not(tag.name + ": " + words.why);
    std::vector<WordWrite> writes;
    if (tag.format.type == Type::kBool) {
        writes.push_back({tag.address, words.value->at(0)});
        return WritePlan::Of(std::move(writes));
    }
    for (std::size_t i = 0; i < words.value->size(); ++i) {
        const Address address{tag.address.db, tag.address.word + static_cast<std::uint32_t>(i), -1};
        writes.push_back({address, (*words.value)[i]});
    }
    return WritePlan::Of(std::move(writes));
}

}  // namespace

WritePlan PlanWrite(const Tag &tag, const Policy &policy, std::string_view text) {
    if (std::string why = Refusal(tag, policy); !why.empty()) return WritePlan::Not(std::move(why));
    return Plan(tag, Encode(tag.format, text));
}

WritePlan PlanWrite(const Tag &tag, const Policy &policy, double engineering) {
    if (std::string why = Refusal(tag, policy); !why.empty()) return WritePlan::Not(std::move(why));
    return Plan(tag, Encode(tag.format, engineering));
}

Applied ApplyWrites(DriverChannel &channel, std::span<const WordWrite> writes) {
    Applied applied;
    for (const WordWrite &write : writes) {
        applied.result = channel.SingleWrite(write.address, write.value);
        if (applied.result != NUV_DONE) {
            applied.diagnosis = channel.Diagnose(applied.result);
            return applied;
        }
        ++applied.done;
    }
    return applied;
}

}  // namespace vidid::cli::plant
