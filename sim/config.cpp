// SPDX-License-Identifier: MIT
#include "sim/config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/text.h"

namespace vidid::sim {

namespace {

std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

bool ParseAddress(std::string_view text, std::uint16_t &address, std::string &error) {
    std::uint32_t value = 0;
    if (!ParseNumber(text, 0xFFFF, value)) {
        error = "address " + Quote(text) + " is not a number from 0 to 0xFFFF";
        return false;
    }
    address = static_cast<std::uint16_t>(value);
    return true;
}

bool ParseWord(std::string_view text, std::uint16_t &word, std::string &error) {
    std::uint32_t value = 0;
    if (!ParseNumber(text, 0xFFFF, value)) {
        error = "word " + Quote(text) + " is not a number from 0 to 0xFFFF";
        return false;
    }
    word = static_cast<std::uint16_t>(value);
    return true;
}

// "0x200: 0x1234 0x0010 ..."
bool ParsePreset(std::string_view text, ControllerSetup &setup, std::string &error) {
    const std::size_t colon = text.find(':');
    std::uint16_t address = 0;
    if (!ParseAddress(Trim(text.substr(0, colon)), address, error)) return false;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
    std::istringstream values{std::string(text.substr(colon + 1))};
    std::uint32_t next = address;
    for (std::string piece; values >> piece;) {
        std::uint16_t value = 0;
        if (!ParseWord(piece, value, error)) return false;
        if (next + 1 > 0xFFFF) {
            error = "the words run past the end of memory at 0xFFFF";
            return false;
        }
        words.emplace_back(static_cast<std::uint16_t>(next), value);
        next += 2;
    }
    if (words.empty()) {
        error = "no words after " + Quote(Trim(text.substr(0, colon + 1)));
        return false;
    }
    setup.words.insert(setup.words.end(), words.begin(), words.end());
    return true;
}

}  // namespace

bool ParseDbAssignment(std::string_view text, std::uint8_t &db, std::uint16_t &address,
                       std::string &error) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        error = Quote(text) + " is not DB=ADDRESS";
        return false;
    }
    std::string_view number = Trim(text.substr(0, equals));
    if (number.size() > 2 && Lower(number.substr(0, 2)) == "db") number = Trim(number.substr(2));
    std::uint32_t value = 0;
    if (!ParseNumber(number, 255, value)) {
        error = "DB number " + Quote(number) + " is not a number from 0 to 255";
        return false;
    }
    std::uint16_t start = 0;
    if (!ParseAddress(Trim(text.substr(equals + 1)), start, error)) return false;
    db = static_cast<std::uint8_t>(value);
    address = start;
    return true;
}

bool ParseWordAssignment(std::string_view text, std::uint16_t &address, std::uint16_t &value,
                         std::string &error) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        error = Quote(text) + " is not ADDRESS=VALUE";
        return false;
    }
    std::uint16_t at = 0;
    std::uint16_t word = 0;
    if (!ParseAddress(Trim(text.substr(0, equals)), at, error)) return false;
    if (!ParseWord(Trim(text.substr(equals + 1)), word, error)) return false;
    address = at;
    value = word;
    return true;
}

bool ParseSetup(std::string_view text, std::string_view name, ControllerSetup &setup, std::string &error) {
    ControllerSetup parsed = setup;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;

        std::string reason;
        bool good = false;
        if (line.find('=') != std::string_view::npos) {
            std::uint8_t db = 0;
            std::uint16_t address = 0;
            good = ParseDbAssignment(line, db, address, reason);
            if (good) parsed.dbs.emplace_back(db, address);
        } else if (line.find(':') != std::string_view::npos) {
            good = ParsePreset(line, parsed, reason);
        } else {
            reason = Quote(line) + " is neither DB=ADDRESS nor ADDRESS: WORDS";
        }
        if (!good) {
            error = std::string(name) + ":" + std::to_string(lineNumber) + ": " + reason;
            return false;
        }
    }
    setup = std::move(parsed);
    return true;
}

bool ReadTextFile(const std::string &path, std::string &text, std::string &error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    text = contents.str();
    return true;
}

void ApplySetup(const ControllerSetup &setup, Controller &controller) {
    for (const auto &[db, start] : setup.dbs) controller.DefineDb(db, start);
    for (const auto &[address, value] : setup.words) controller.SetWord(address, value);
}

}  // namespace vidid::sim
