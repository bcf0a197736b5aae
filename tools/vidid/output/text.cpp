// SPDX-License-Identifier: MIT
#include "output/text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace vidid::cli {
namespace {

// Code page 437 0xB3 to 0xDA, the box-drawing block.
constexpr std::uint8_t kBoxFirst = 0xB3;
constexpr std::array<char16_t, 0xDA - 0xB3 + 1> kBoxes = {
    u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝',  // B3 to BC
    u'╜', u'╛', u'┐', u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞',  // BD to C6
    u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧', u'╨',  // C7 to D0
    u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌'};  // D1 to DA

void AppendUtf8(std::string &out, char16_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

char AsciiBox(char16_t box) {
    switch (box) {
        case u'─': return '-';
        case u'═': return '=';
        case u'│':
        case u'║': return '|';
        default: return '+';
    }
}

struct Control {
    std::uint8_t byte;
    const char *name;
};
constexpr std::array<Control, 7> kControls = {{{0x02, "STX"},
                                               {0x03, "ETX"},
                                               {0x04, "EOT"},
                                               {0x06, "ACK"},
                                               {0x10, "DLE"},
                                               {0x12, "DC2"},
                                               {0x16, "SYN"}}};

constexpr std::size_t kTraceBytesPerLine = 16;

// The control sequences of the dialogues. Only these are named: in a function
// code or a data field an 02 or an 04 is a number, and naming it would mislead.
constexpr std::uint8_t kStx[] = {0x02};
constexpr std::uint8_t kDleAck[] = {0x10, 0x06};
constexpr std::uint8_t kDleEot[] = {0x10, 0x04};
constexpr std::uint8_t kDleEtx[] = {0x10, 0x03};
constexpr std::uint8_t kDleAckStx[] = {0x10, 0x06, 0x02};
constexpr std::uint8_t kSynDleEtx[] = {0x16, 0x10, 0x03};
constexpr std::uint8_t kDc2DleEtx[] = {0x12, 0x10, 0x03};
constexpr std::span<const std::uint8_t> kSequences[] = {kStx,       kDleAck,    kDleEot,   kDleEtx,
                                                        kDleAckStx, kSynDleEtx, kDc2DleEtx};
// Names start after the hex of the longest sequence.
constexpr std::size_t kNamedColumn = 10;

}  // namespace

std::string BannerText(std::string_view banner, bool utf8) {
    if (!banner.empty() && banner.front() == '\b') banner.remove_prefix(1);
    std::string out;
    for (const char c : banner) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            out += c;
        } else if (byte >= kBoxFirst &&
                   static_cast<std::size_t>(byte - kBoxFirst) < kBoxes.size()) {
            const char16_t box = kBoxes[byte - kBoxFirst];
            if (utf8) {
                AppendUtf8(out, box);
            } else {
                out += AsciiBox(box);
            }
        } else {
            out += '?';
        }
    }
    return out;
}

const char *ControlName(std::uint8_t byte) {
    for (const Control &control : kControls) {
        if (control.byte == byte) return control.name;
    }
    return nullptr;
}

std::vector<std::string> TraceLines(std::uint32_t relativeMs, bool toController,
                                    std::span<const std::uint8_t> bytes) {
    bool named = false;
    for (const std::span<const std::uint8_t> sequence : kSequences) {
        named = named || std::equal(bytes.begin(), bytes.end(), sequence.begin(), sequence.end());
    }
    std::vector<std::string> lines;
    for (std::size_t first = 0; first < bytes.size(); first += kTraceBytesPerLine) {
        const std::span<const std::uint8_t> row =
            bytes.subspan(first, std::min(kTraceBytesPerLine, bytes.size() - first));
        char head[32];
        if (first == 0) {
            std::snprintf(head, sizeof head, "%8u ms  %s  ", static_cast<unsigned>(relativeMs),
                          toController ? "->" : "<-");
        } else {
            std::snprintf(head, sizeof head, "%16s", "");
        }
        std::string hex;
        std::string names;
        for (const std::uint8_t byte : row) {
            char text[4];
            std::snprintf(text, sizeof text, "%02X", byte);
            if (!hex.empty()) hex += ' ';
            hex += text;
            if (named) {
                if (!names.empty()) names += ' ';
                names += ControlName(byte);
            }
        }
        std::string line = head + hex;
        if (named) line += std::string(kNamedColumn - hex.size(), ' ') + names;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string WordText(std::uint16_t value, ValueFormat format) {
    char decimal[8];
    char hex[8];
    std::snprintf(decimal, sizeof decimal, "%u", static_cast<unsigned>(value));
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(value));
    switch (format) {
        case ValueFormat::Decimal: return decimal;
        case ValueFormat::Hex: return hex;
        case ValueFormat::Binary: {
            std::string bits;
            for (int bit = 15; bit >= 0; --bit) {
                bits += ((value >> bit) & 1U) != 0 ? '1' : '0';
                if (bit % 4 == 0 && bit != 0) bits += ' ';
            }
            return bits;
        }
        case ValueFormat::Both: break;
    }
    char both[24];
    std::snprintf(both, sizeof both, "%5s  %s", decimal, hex);
    return both;
}

std::string Timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const long long sinceEpochMs = duration_cast<milliseconds>(when.time_since_epoch()).count();
    long long wholeSeconds = sinceEpochMs / 1000;
    long long millis = sinceEpochMs % 1000;
    if (millis < 0) {
        millis += 1000;
        --wholeSeconds;
    }
    const auto seconds = static_cast<std::time_t>(wholeSeconds);
    std::tm local{};
    std::tm utc{};
    if (const std::tm *got = std::localtime(&seconds)) local = *got;
    if (const std::tm *got = std::gmtime(&seconds)) utc = *got;
    // The offset is what separates the two broken-down times; it is less than
    // a day, so the days differ by one at most (across a year's end too).
    int days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
    const int offset =
        days * 1440 + (local.tm_hour - utc.tm_hour) * 60 + (local.tm_min - utc.tm_min);
    const int magnitude = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(millis), offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return text;
}

std::string MillisecondsText(std::uint64_t ms) {
    if (ms < 1000) return std::to_string(ms) + " ms";
    std::string text = std::to_string(ms / 1000);
    if (const std::uint64_t rest = ms % 1000; rest != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%03u", static_cast<unsigned>(rest));
        std::string fraction = digits;
        while (fraction.back() == '0') fraction.pop_back();
        text += fraction;
    }
    return text + " s";
}

std::optional<std::uint64_t> DurationMs(std::string_view text, std::uint64_t bareUnitMs) {
    struct Unit {
        std::string_view suffix;
        std::uint64_t ms;
    };
    constexpr Unit kUnits[] = {{"ms", 1}, {"min", 60000}, {"s", 1000}};
    std::uint64_t unitMs = bareUnitMs;
    bool bare = true;
    for (const Unit &unit : kUnits) {
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            text.remove_suffix(unit.suffix.size());
            unitMs = unit.ms;
            bare = false;
            break;
        }
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // A bare number keeps its old meaning, a whole number of its unit.
    if (whole.empty() || (point != std::string_view::npos && (bare || fraction.empty()))) {
        return std::nullopt;
    }
    constexpr std::size_t kMostDigits = 12;  // far beyond any time-out, far below overflow
    if (whole.size() + fraction.size() > kMostDigits) return std::nullopt;
    std::uint64_t scaled = 0;
    std::uint64_t scale = 1;
    for (const std::string_view part : {whole, fraction}) {
        for (const char digit : part) {
            if (digit < '0' || digit > '9') return std::nullopt;
            scaled = scaled * 10 + static_cast<std::uint64_t>(digit - '0');
        }
    }
    for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
    const std::uint64_t total = scaled * unitMs;
    if (total % scale != 0) return std::nullopt;
    return total / scale;
}

}  // namespace vidid::cli
