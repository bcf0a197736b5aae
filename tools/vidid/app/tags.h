// SPDX-License-Identifier: MIT
// What read and watch do with --config before and around their reads: the
// plant file read (refused whole on any mistake), the tags named chosen, a
// host of the driver for each line they are on, each line opened and closed
// on its own, so that one that does not open leaves the others be.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/arguments.h"
#include "driver/host.h"
#include "plant/config.h"
#include "plant/plant.h"
#include "plant/reading.h"

namespace vidid::cli {

struct PlantLine {
    std::size_t line = 0;           // in plant.lines
    std::vector<std::size_t> tags;  // in plant.tags, in the order given
    std::unique_ptr<Host> host;
    std::string label;  // "press1: " before its trace and messages, where there are several
};

struct TagSession {
    plant::Plant plant;
    std::vector<std::size_t> tags;  // in plant.tags, in the order given
    std::vector<PlantLine> lines;   // the lines they are on, in the order of the file
};

// A usage error for the first of these options given beside --config.
void RefuseWithConfig(const Arguments &arguments, std::span<const std::string_view> options);
// The plant file of --config; none, with every mistake on stderr and the
// status set, when it is refused.
std::optional<plant::Plant> LoadPlantFile(const Arguments &arguments, const DriverInfo &info);
// A plant file's mistakes on stderr, each with its place, and the usage
// status with how many there were: the status.
int RefusePlant(const Arguments &arguments, const std::string &file,
                std::span<const plant::ConfigError> errors);

// The tags the words name: a tag, or a group of them by the first parts of
// their names ("press1" for press1.oil.temp and press1.running); every tag
// of the plant for none. A word that names none is a usage error.
std::vector<std::size_t> ChooseTags(const Command &command, const plant::Plant &plant,
                                    const std::vector<std::string> &words);

// The options --config excludes, the plant file and the tags the words
// name, a host for each of their lines: the status to exit with when one fails.
std::optional<int> PrepareTags(const Arguments &arguments, const std::vector<std::string> &words,
                               TagSession &session);

// A host of the driver for the line named: `first` where it still holds
// one, else a new one started; its messages and trace labelled with the
// name, where the lines are several.
std::optional<int> StartLineHost(const Arguments &arguments, const std::string &name,
                                 bool several, std::unique_ptr<Host> &first,
                                 std::unique_ptr<Host> &host, std::string &label);

// Opens the line's port. When it does not open, what its tags read; and,
// when `say`, a line on stderr of why it did not.
std::optional<plant::TagReading> OpenLine(const Arguments &arguments, const plant::Line &line,
                                          Host &host, bool say);
// CloseCom; false, with a line on stderr, when it fails.
bool CloseLine(const Arguments &arguments, const plant::Line &line, Host &host);

// A failed tag's line on stderr: "press1.oil.temp is bad: nothing answered (VIDID> ...): hint".
std::string BadTagText(const plant::Tag &tag, const plant::TagReading &reading);

}  // namespace vidid::cli
