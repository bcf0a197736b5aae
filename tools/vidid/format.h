// Text for people: the driver's code-page-437 banner, the line trace, values
// and line settings. No driver calls here, so the tests can reach it directly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vidid::cli {

// The banner's box drawing as Unicode (utf8) or as + - = | (otherwise); the
// leading backspace, meant for the host's console, is dropped.
std::string BannerText(std::string_view banner, bool utf8);

// The name of a control byte of the dialogues (STX, ETX, EOT, ACK, DLE, DC2,
// SYN), or null for any other byte.
const char *ControlName(std::uint8_t byte);

// One piece of line traffic as trace lines: the time since the first piece,
// "->" towards the controller or "<-" back, the bytes in hex (16 a line) and,
// where the piece is one of the dialogues' control sequences, their names.
std::vector<std::string> TraceLines(std::uint32_t relativeMs, bool toController,
                                    std::span<const std::uint8_t> bytes);

enum class ValueFormat { Both, Decimal, Hex, Binary };
// A data word as the chosen format shows it: "4660 0x1234", "4660", "0x1234",
// "0001 0010 0011 0100".
std::string WordText(std::uint16_t value, ValueFormat format);

// Win32 codes as GetNuvInfo and the options carry them.
const char *StopBitsName(std::uint16_t code);  // "1", "1.5", "2", or "?"
const char *ParityName(std::uint16_t code);    // "none" .. "space", or "?"

}  // namespace vidid::cli
