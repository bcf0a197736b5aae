// SPDX-License-Identifier: MIT
// A tag's type: how its data words read as a value, in engineering units,
// and how a value a person or a client gives becomes words again. The
// formats themselves are plant/formats.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plant/formats.h"

namespace vidid::cli::plant {

enum class Type : std::uint8_t {
    kKF,      // signed 16 bit
    kKH,      // 16 bits unsigned, shown in hex
    kKY,      // two bytes 0..255
    kKM,      // 16 bits as a bit pattern and its number
    kBool,    // one bit of a word
    kKS,      // characters, two a word, high byte first
    kKC,      // counter: three BCD digits
    kKT,      // timer: three BCD digits and a time base, in seconds
    kKG,      // floating point over two words
    kBcd,     // four BCD digits
    kInt32,   // signed, two words, high word first
    kUInt32,  // unsigned, two words, high word first
};

struct TypeRow {
    Type type;
    std::string_view name;  // as a plant file names it
    std::uint32_t words;    // data words it takes (KS: from its count)
    bool scalable;          // a number that may be scaled and have a deadband
    double rawLow;          // the raw values it holds, for a number
    double rawHigh;
    std::string_view what;  // for people
};
std::span<const TypeRow> TypeRows();
const TypeRow &RowOf(Type type);
std::optional<Type> TypeNamed(std::string_view name);

// Linear scaling: raw low..high is engineering low..high.
struct Scaling {
    double rawLow = 0;
    double rawHigh = 1;
    double engLow = 0;
    double engHigh = 1;

    double ToEngineering(double raw) const;
    double ToRaw(double engineering) const;
    bool operator==(const Scaling &) const = default;
};

// What a tag's words hold: its type, and what the type needs beside it.
struct Format {
    Type type = Type::kKF;
    std::uint32_t count = 0;  // KS: characters
    std::int32_t bit = -1;    // bool: the bit of its word
    std::optional<Scaling> scaling = std::nullopt;
    bool operator==(const Format &) const = default;
};
std::uint32_t WordsOf(const Format &format);

// A value as read: a number in engineering units (KF, KH, KM, KC, KT, KG,
// BCD, int32, uint32), true or false, or text (KS, KY).
struct Value {
    enum class Kind : std::uint8_t { kNumber, kBool, kText };
    Kind kind = Kind::kNumber;
    double number = 0;   // kNumber, or 0 and 1 for kBool
    std::string digits;  // kNumber: as records write it, the shortest that reads back
    std::string text;    // as people read it: "12.5", "0x1234", "18,52", KS's characters
    bool operator==(const Value &) const = default;
};

// The value of the tag's words (WordsOf them), or why they hold none (a BCD
// nibble above 9).
Checked<Value> Decode(const Format &format, std::span<const std::uint16_t> words);

// The words for a value as a person writes it (a number; 0x1234 for KH or KM,
// or KM's sixteen bits; 18,52 for KY; true or false; KS's characters with
// \xNN for any byte and \\ for a backslash), or why it cannot be written.
// A bool gives one word, 0 or 1: the bit's new state.
Checked<std::vector<std::uint16_t>> Encode(const Format &format, std::string_view text);
// The same for a number in engineering units: scaled back and rounded to the
// nearest raw value, refused outside the raw range.
Checked<std::vector<std::uint16_t>> Encode(const Format &format, double engineering);

// The shortest decimal text that reads back as this number.
std::string NumberText(double value);
// KS's characters as text: printable ASCII as it is, \\ and \xNN for the rest.
std::string CharactersText(std::span<const std::uint8_t> bytes);

}  // namespace vidid::cli::plant
