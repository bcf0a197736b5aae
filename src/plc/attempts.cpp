// SPDX-License-Identifier: MIT
#include "plc/attempts.h"

#include "serial/port.h"

namespace vidid {
namespace {

constexpr std::uint32_t kRetryBreakMs = 550;

}  // namespace

void BeginAttempts(ChannelContext &context, const AttemptRule &rule) {
    context.savedPriority = SaveThreadPriority();
    const std::int32_t raised = RaiseThreadPriority();
    // A format without a conversion ignores the result.
    if (raised != 1) Log(kLogTrace, rule.raiseWarning, raised);
}

void PrepareAttempt(const ChannelContext &context, const AttemptRule &rule, int number) {
    // A break brings the controller out of a dialogue an earlier attempt broke off.
    if ((rule.breaks & 1U << number) != 0) SendBreak(kRetryBreakMs, context.portHandle);
    PurgeInput(context.portHandle);
}

void EndAttempts(ChannelContext &context, const AttemptRule &rule, int made) {
    if (rule.retries != nullptr && made > 1) Log(kLogTrace, rule.retries, made - 1);
    if (RestoreThreadPriority(context.savedPriority) != 1) Log(kLogTrace, "%s", rule.restoreWarning);
}

}  // namespace vidid
