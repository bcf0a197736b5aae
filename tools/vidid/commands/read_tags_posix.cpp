// SPDX-License-Identifier: MIT
// vidid read --config: the tags read once, each line on a thread of its own,
// so that a silent line costs only its own time; then shown in the order given.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/options.h"
#include "app/session.h"
#include "app/tags.h"
#include "commands/commands.h"
#include "plant/rows.h"

namespace vidid::cli {
namespace {

using plant::TagReading;

struct LineEnd {
    int status = kDone;
    bool opened = false;
};

// Opens the line, reads its tags in order, closes it.
LineEnd ReadLine(const Arguments &arguments, const TagSession &session, const PlantLine &line,
                 std::vector<TagReading> &readings) {
    const plant::Line &settings = session.plant.lines[line.line];
    if (const std::optional<TagReading> failed = OpenLine(arguments, settings, *line.host, true)) {
        for (const std::size_t tag : line.tags) readings[tag] = *failed;
        return {failed->result == NUV_REFUSED ? kRefused : kFailed, false};
    }
    for (const std::size_t tag : line.tags) {
        readings[tag] = plant::ReadTag(*line.host, session.plant.tags[tag]);
    }
    return {CloseLine(arguments, settings, *line.host) ? kDone : kFailed, true};
}

void Show(const Arguments &arguments, const TagSession &session,
          const std::vector<TagReading> &readings) {
    const OutputChoice output = OutputOption(arguments);
    const bool timestamps = arguments.Has("--timestamps");
    if (output.format != OutputFormat::Text) {
        RecordPrinter printer(output.format);
        for (const std::size_t tag : session.tags) {
            const plant::Tag &t = session.plant.tags[tag];
            printer.Print(plant::TagRecord(t, session.plant.lines[t.line], readings[tag], timestamps));
        }
        return;
    }
    std::vector<plant::TagCells> cells;
    for (const std::size_t tag : session.tags) {
        cells.push_back(plant::Cells(session.plant.tags[tag], readings[tag], timestamps));
    }
    for (const std::string &row : plant::Rows(cells)) std::printf("%s\n", row.c_str());
    std::fflush(stdout);
}

}  // namespace

int ReadTags(const Arguments &arguments) {
    TagSession session;
    if (const std::optional<int> failed = PrepareTags(arguments, arguments.positional, session)) return *failed;
    std::vector<TagReading> readings(session.plant.tags.size());
    std::vector<LineEnd> ends(session.lines.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < session.lines.size(); ++i) {
        // Each line's tags have their own places in readings.
        threads.emplace_back([&, i] {
            ends[i] = ReadLine(arguments, session, session.lines[i], readings);
        });
    }
    for (std::thread &thread : threads) thread.join();
    Show(arguments, session, readings);

    int status = kDone;
    for (std::size_t i = 0; i < session.lines.size(); ++i) {
        status = std::max(status, ends[i].status);
        if (!ends[i].opened) continue;  // it said so once for all its tags
        for (const std::size_t tag : session.lines[i].tags) {
            const TagReading &reading = readings[tag];
            if (reading.quality == plant::Quality::kGood) continue;
            const int failed = reading.result == NUV_REFUSED ? kRefused : kFailed;
            status = std::max(status, failed);
            Fail(arguments, failed, BadTagText(session.plant.tags[tag], reading));
        }
    }
    return status;
}

std::string PlantHelp(std::string_view command) {
    if (command == "write") {
        return "With --config FILE, writes VALUE to the tag TAG of a plant file, in its type\n"
               "and unit (docs/plant.md): 12.5, true, 0x1234, text. A tag is written only when\n"
               "it is writable and its line allows it (exit 1 otherwise, nothing sent); a tag\n"
               "of two words one word at a time, high word first, and only with\n"
               "allow_split_write. A write that fails after its first word leaves a torn value,\n"
               "and says so.\n";
    }
    if (command == "watch") {
        return "With --config FILE, watches the tags of a plant file (docs/plant.md): each\n"
               "TAG a tag or a group of them (press1 for press1.*), every tag for none. Each\n"
               "line reads its tags every interval on its own, so that a silent line delays no\n"
               "other; the table shows each tag's value and unit and its quality, and a line\n"
               "a line. --changes prints a tag when it is news: a change of quality, or a\n"
               "value beyond its deadband.\n";
    }
    return "With --config FILE, reads the tags of a plant file instead (docs/plant.md): each\n"
           "TAG a tag or a group of them (press1 for press1.*), every tag for none. Each\n"
           "line is opened and read on its own, so that a silent line delays no other.\n"
           "Prints one row a tag: its name, value and unit, and quality (good, or bad with\n"
           "the cause). A file with a mistake is refused whole, nothing opened: exit 64.\n";
}

std::vector<OptionKind> PlantOptions() {
    return {{"--config", true, "FILE",
             "the plant file (docs/plant.md): its lines, opened each\n"
             "on its own, and its tags, typed, each TAG a tag or a\n"
             "group of them (press1 for press1.*); every tag for none"}};
}

}  // namespace vidid::cli
