// SPDX-License-Identifier: MIT
// Text for people: the driver's code-page-437 banner, the line trace, values,
// line settings, times and durations. No driver calls here, so the tests can
// reach it directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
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

// ISO 8601 in local time with the offset from UTC, to the millisecond:
// "2024-05-17T14:03:07.123+02:00".
std::string Timestamp(std::chrono::system_clock::time_point when);

// A duration for people: "400 ms", "2 s", "1.5 s".
std::string MillisecondsText(std::uint64_t ms);
// A duration as people write it: a number with ms, s or min after it
// ("400ms", "2s", "1.5s"), or a bare number in units of bareUnitMs. Nothing
// when it is none, or is no whole number of milliseconds.
std::optional<std::uint64_t> DurationMs(std::string_view text, std::uint64_t bareUnitMs);

}  // namespace vidid::cli
