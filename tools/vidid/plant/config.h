// SPDX-License-Identifier: MIT
// A plant file: TOML, read with toml++, every key of every table checked.
// A file with any mistake is refused whole, before a line opens, with the
// place of each mistake and what to write instead (docs/plant.md lists the
// keys). Today's command-line options of one line make the same Plant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plant/plant.h"
#include "vidid/nuv.h"

namespace vidid::cli::plant {

struct ConfigError {
    Place place;  // 0:0 for the file as a whole
    std::string message;
};

// What a line has that its [[line]] does not say: the driver's own defaults.
struct LineDefaults {
    LineSettings line{9600, 8, 2, 2};
    std::uint32_t timeout = 4;  // units of 10 ms
};

struct Loaded {
    std::optional<Plant> plant;  // none when there is any error
    std::vector<ConfigError> errors;
};

// The plant of a file's text; `file` names it in the plant and the messages.
Loaded ParsePlant(std::string_view text, const std::string &file, const LineDefaults &defaults);
// The same for a file on disk: a regular file of 1 MiB at most.
Loaded LoadPlant(const std::string &path, const LineDefaults &defaults);

// "plant.toml:12:5: message", or "plant.toml: message" for the whole file.
std::string ErrorText(const std::string &file, const ConfigError &error);

// One line from settings given on the command line, named after its port,
// without tags: what the options meant before there were plant files.
Plant OneLinePlant(const ChannelSettings &channel, const Policy &policy,
                   std::optional<std::uint8_t> unitId = std::nullopt);

}  // namespace vidid::cli::plant
