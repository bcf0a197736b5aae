// SPDX-License-Identifier: MIT
// The controller's setup as text: its DB table and initial memory.
//
//   # DB table: DB number = address of its data word 0
//   5 = 0x200
//   DB16 = 0x1010
//   # memory presets: address, then words stored there and at every next even offset
//   0x200: 0x1234 0x0010 4660
//
// Numbers are decimal or 0x hex; '#' starts a comment; blank lines are fine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/controller.h"

namespace vidid::sim {

struct ControllerSetup {
    std::vector<std::pair<std::uint8_t, std::uint16_t>> dbs;     // DB number, start address
    std::vector<std::pair<std::uint16_t, std::uint16_t>> words;  // address, value
};

// Adds the text's lines to setup. On a bad line, false and
// "NAME:LINE: what is wrong"; setup is then left as it was.
bool ParseSetup(std::string_view text, std::string_view name, ControllerSetup &setup, std::string &error);
// Reads a whole file; false and "cannot read PATH: reason" when it cannot.
bool ReadTextFile(const std::string &path, std::string &text, std::string &error);
void ApplySetup(const ControllerSetup &setup, Controller &controller);

// One "DB=ADDRESS" (an optional "DB" before the number), as a line or --db takes it.
bool ParseDbAssignment(std::string_view text, std::uint8_t &db, std::uint16_t &address,
                       std::string &error);
// One "ADDRESS=VALUE", as --set takes it.
bool ParseWordAssignment(std::string_view text, std::uint16_t &address, std::uint16_t &value,
                         std::string &error);

}  // namespace vidid::sim
