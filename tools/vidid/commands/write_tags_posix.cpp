// SPDX-License-Identifier: MIT
// vidid write --config: a value written to one tag, in its type and unit, by
// the tag's write rules; a refusal sends nothing, and a write that fails after
// its first word says that it left a torn value.
#include <cstdio>

#include "app/options.h"
#include "app/session.h"
#include "app/tags.h"
#include "commands/commands.h"
#include "output/rows.h"
#include "plant/rows.h"
#include "plant/write.h"

namespace vidid::cli {
namespace {

using plant::WordWrite;

// What was written, as the tag reads it.
plant::TagReading Written(const plant::Tag &tag, const std::vector<WordWrite> &writes) {
    std::vector<std::uint16_t> words;
    for (const WordWrite &write : writes) words.push_back(write.value);
    // A bool's one write is the bit's new state, not its word.
    if (tag.format.type == plant::Type::kBool) {
        words[0] = static_cast<std::uint16_t>(words[0] << tag.format.bit);
    }
    return plant::FromWords(tag, words);
}

void Show(const Arguments &arguments, const plant::Tag &tag, const plant::Line &line,
          const std::vector<WordWrite> &writes) {
    const plant::TagReading written = Written(tag, writes);
    const OutputChoice output = OutputOption(arguments);
    if (output.format != OutputFormat::Text) {
        RecordPrinter(output.format).Print(plant::TagRecord(tag, line, written, false));
        return;
    }
    const std::string where = Describe(tag.address, tag.Words());
    if (tag.format.type == plant::Type::kBool) {
        std::printf("%s %s (%s)\n", writes[0].value != 0 ? "set" : "cleared", tag.name.c_str(),
                    where.c_str());
    } else {
        const plant::TagCells cells = plant::Cells(tag, written, false);
        std::printf("wrote %s = %s (%s)\n", tag.name.c_str(), cells.value.c_str(), where.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int WriteTag(const Arguments &arguments) {
    if (arguments.positional.size() != 2) {
        UsageError(*arguments.command, arguments.positional.size() < 2
                                           ? "write --config takes TAG VALUE"
                                           : "unexpected '" + arguments.positional[2] + "'");
    }
    const std::string &name = arguments.positional[0];
    TagSession session;
    if (const std::optional<int> failed = PrepareTags(arguments, {name}, session)) return *failed;
    if (session.tags.size() != 1 || session.plant.tags[session.tags[0]].name != name) {
        UsageError(*arguments.command, "'" + name + "' is a group of " +
                                           std::to_string(session.tags.size()) +
                                           " tags; a write names one tag by its whole name");
    }
    const plant::Tag &tag = session.plant.tags[session.tags[0]];
    const plant::Line &line = session.plant.lines[tag.line];
    Host &host = *session.lines[0].host;
    const plant::WritePlan plan = plant::PlanWrite(tag, line.policy, arguments.positional[1]);
    if (!plan.value) return Fail(arguments, kRefused, "cannot write: " + plan.why);
    if (const std::optional<plant::TagReading> failed = OpenLine(arguments, line, host, true)) {
        return failed->result == NUV_REFUSED ? kRefused : kFailed;
    }
    const plant::Applied applied = plant::ApplyWrites(host, *plan.value);
    if (applied.result != NUV_DONE) {
        std::string what = "writing " + tag.name + " failed at " +
                           Describe((*plan.value)[applied.done].address, 1);
        if (applied.done > 0) {
            what += ", after " + std::to_string(applied.done) + " of its " +
                    std::to_string(plan.value->size()) +
                    " words: the controller holds a torn value, neither the old nor the new";
        }
        const int status = Fail(arguments, applied.result == NUV_REFUSED ? kRefused : kFailed,
                                FailureText(what, applied.diagnosis.reason, applied.diagnosis.advice));
        CloseLine(arguments, line, host);
        return status;
    }
    Show(arguments, tag, line, *plan.value);
    return CloseLine(arguments, line, host) ? kDone : kFailed;
}

}  // namespace vidid::cli
