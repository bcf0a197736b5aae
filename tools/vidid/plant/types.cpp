// SPDX-License-Identifier: MIT
#include "plant/types.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vidid::cli::plant {
namespace {

using Words = std::vector<std::uint16_t>;
using Encoded = Checked<Words>;

constexpr std::array<TypeRow, 12> kTypes = {{
    {Type::kKF, "KF", 1, true, -32768, 32767, "signed 16 bit"},
    {Type::kKH, "KH", 1, true, 0, 65535, "16 bits unsigned, shown in hex"},
    {Type::kKY, "KY", 1, false, 0, 0, "two bytes 0 to 255"},
    {Type::kKM, "KM", 1, false, 0, 0, "16 bits as a bit pattern and its number"},
    {Type::kBool, "bool", 1, false, 0, 0, "one bit"},
    {Type::kKS, "KS", 0, false, 0, 0, "characters, two a word"},
    {Type::kKC, "KC", 1, true, 0, 999, "counter, three BCD digits"},
    {Type::kKT, "KT", 1, true, 0, kKtLongest, "timer in seconds"},
    {Type::kKG, "KG", 2, true, -kKgLargest, kKgLargest, "floating point, two words"},
    {Type::kBcd, "BCD", 1, true, 0, 9999, "four BCD digits"},
    {Type::kInt32, "int32", 2, true, -2147483648.0, 2147483647.0, "signed 32 bit, high word first"},
    {Type::kUInt32, "uint32", 2, true, 0, 4294967295.0, "unsigned 32 bit, high word first"},
}};

std::uint32_t Join(std::span<const std::uint16_t> words) {
    return (static_cast<std::uint32_t>(words[0]) << 16) | words[1];
}
Words Split(std::uint32_t value) {
    return {static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value & 0xFFFFU)};
}

std::string HexText(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::string BitsText(std::uint16_t word) {
    std::string text;
    for (int bit = 15; bit >= 0; --bit) {
        text += ((word >> bit) & 1U) != 0 ? '1' : '0';
        if (bit % 4 == 0 && bit > 0) text += ' ';
    }
    return text;
}

// The shortest text that reads back as the same KG, as float texts are
// shortest for their type; a value no KG is written as (below 2^-129,
// unnormalised) as the plain number.
std::string KgText(double value) {
    const Checked<std::uint32_t> bits = KgBits(value);
    if (!bits.value || KgValue(*bits.value) != value) return NumberText(value);
    for (int precision = 1; precision <= 9; ++precision) {
        char text[40];
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general,
                                       precision).ptr;
        double back = 0;
        std::from_chars(text, end, back);
        const Checked<std::uint32_t> again = KgBits(back);
        if (again.value && *again.value == *bits.value) return std::string(text, end);
    }
    return NumberText(value);
}

// The raw number of a scalable type's words; none for a BCD nibble above 9.
Checked<double> RawNumber(Type type, std::span<const std::uint16_t> words) {
    const auto bcd = [](std::uint16_t word, unsigned digits) {
        const Checked<std::uint32_t> value = BcdValue(word, digits);
        return value.value ? Checked<double>::Of(*value.value) : Checked<double>::Not(value.why);
    };
    switch (type) {
        case Type::kKF: return Checked<double>::Of(static_cast<std::int16_t>(words[0]));
        case Type::kKC: return bcd(static_cast<std::uint16_t>(words[0] & 0x0FFFU), 3);
        case Type::kBcd: return bcd(words[0], 4);
        case Type::kKT: return KtSeconds(words[0]);
        case Type::kKG: return Checked<double>::Of(KgValue(Join(words)));
        case Type::kInt32: return Checked<double>::Of(static_cast<std::int32_t>(Join(words)));
        case Type::kUInt32: return Checked<double>::Of(Join(words));
        default: return Checked<double>::Of(words[0]);  // KH
    }
}

Value NumberValue(double number, std::string text) {
    Value value{Value::Kind::kNumber, number, NumberText(number), std::move(text)};
    if (value.text.empty()) value.text = value.digits;
    return value;
}

Value TextValue(std::string text) { return {Value::Kind::kText, 0, {}, std::move(text)}; }

Checked<Value> DecodeNumber(const Format &format, std::span<const std::uint16_t> words) {
    const Checked<double> raw = RawNumber(format.type, words);
    if (!raw.value) return Checked<Value>::Not(raw.why);
    if (format.scaling) {
        return Checked<Value>::Of(NumberValue(format.scaling->ToEngineering(*raw.value), {}));
    }
    if (format.type == Type::kKH) return Checked<Value>::Of(NumberValue(*raw.value, HexText(words[0])));
    if (format.type == Type::kKG) {
        Value value = NumberValue(*raw.value, KgText(*raw.value));
        value.digits = value.text;
        return Checked<Value>::Of(std::move(value));
    }
    return Checked<Value>::Of(NumberValue(*raw.value, {}));
}

bool ParseDouble(std::string_view text, double &value) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+')) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// 0x1234: the hex form that integer types take when they are not scaled.
bool ParseHex(std::string_view text, double &value) {
    if (!text.starts_with("0x") && !text.starts_with("0X")) return false;
    std::uint32_t number = 0;
    const char *first = text.data() + 2;
    const char *last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, number, 16);
    if (first == last || error != std::errc() || end != last) return false;
    value = number;
    return true;
}

// KM's sixteen bits, as BitsText writes them (blanks anywhere).
bool ParseBits(std::string_view text, std::uint16_t &word) {
    unsigned bits = 0;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c == ' ') continue;
        if (c != '0' && c != '1') return false;
        value = (value << 1) | static_cast<std::uint32_t>(c - '0');
        ++bits;
    }
    if (bits != 16) return false;
    word = static_cast<std::uint16_t>(value);
    return true;
}

bool ParseByte(std::string_view text, std::uint16_t &byte) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 255) {
        return false;
    }
    byte = static_cast<std::uint16_t>(value);
    return true;
}

// KS's characters from their text: \\ and \xNN as CharactersText writes them.
bool ParseCharacters(std::string_view text, std::vector<std::uint8_t> &bytes) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes.push_back(static_cast<std::uint8_t>(text[i]));
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes.push_back('\\');
            ++i;
            continue;
        }
        unsigned value = 0;
        const char *first = text.data() + i + 2;
        if (i + 4 > text.size() || text[i + 1] != 'x' ||
            std::from_chars(first, first + 2, value, 16).ptr != first + 2) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
        i += 3;
    }
    return true;
}

Encoded EncodeCharacters(const Format &format, std::string_view text) {
    std::vector<std::uint8_t> bytes;
    if (!ParseCharacters(text, bytes)) {
        return Encoded::Not("a backslash starts \\\\ or \\xNN (two hex digits) in KS text");
    }
    if (bytes.size() > format.count) {
        return Encoded::Not(std::to_string(bytes.size()) + " characters are more than the tag's " +
                            std::to_string(format.count));
    }
    // Blanks fill the tag, as the controller's own texts are filled.
    bytes.resize(WordsOf(format) * 2, ' ');
    Words words;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        words.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
    }
    return Encoded::Of(std::move(words));
}

// The raw value a number stands for, rounded to one the type holds.
Checked<double> RoundRaw(Type type, double raw) {
    if (type == Type::kKG) {
        const Checked<std::uint32_t> bits = KgBits(raw);
        return bits.value ? Checked<double>::Of(KgValue(*bits.value)) : Checked<double>::Not(bits.why);
    }
    if (type == Type::kKT) {
        const Checked<std::uint16_t> word = KtWord(raw);
        return word.value ? KtSeconds(*word.value) : Checked<double>::Not(word.why);
    }
    return Checked<double>::Of(std::round(raw));
}

Words RawWords(Type type, double raw) {
    switch (type) {
        case Type::kKF:
            return {static_cast<std::uint16_t>(static_cast<std::int16_t>(raw))};
        case Type::kKC: return {BcdWord(static_cast<std::uint32_t>(raw), 3)};
        case Type::kBcd: return {BcdWord(static_cast<std::uint32_t>(raw), 4)};
        case Type::kKT: return {*KtWord(raw).value};
        case Type::kKG: return Split(*KgBits(raw).value);
        case Type::kInt32:
            return Split(static_cast<std::uint32_t>(static_cast<std::int32_t>(raw)));
        case Type::kUInt32: return Split(static_cast<std::uint32_t>(raw));
        default: return {static_cast<std::uint16_t>(raw)};  // KH
    }
}

std::string Range(double low, double high) { return NumberText(low) + " to " + NumberText(high); }

Encoded EncodeScalable(const Format &format, double engineering) {
    const TypeRow &row = RowOf(format.type);
    const std::string given = NumberText(engineering);
    double raw = engineering;
    double low = row.rawLow;
    double high = row.rawHigh;
    if (format.scaling) {
        raw = format.scaling->ToRaw(engineering);
        low = std::min(format.scaling->rawLow, format.scaling->rawHigh);
        high = std::max(format.scaling->rawLow, format.scaling->rawHigh);
    } else if (format.type != Type::kKG && format.type != Type::kKT && raw != std::round(raw)) {
        return Encoded::Not(given + " is not a whole number, which " + std::string(row.name) +
                            " holds");
    }
    const std::string range =
        format.scaling ? Range(std::min(format.scaling->engLow, format.scaling->engHigh),
                               std::max(format.scaling->engLow, format.scaling->engHigh)) +
                             " (raw " + Range(low, high) + ")"
                       : Range(low, high);
    // Far outside, a whole number is refused before it is rounded and cast;
    // KG and KT round by their own rules and say when they cannot.
    const bool whole = format.type != Type::kKG && format.type != Type::kKT;
    if (!std::isfinite(raw) || (whole && (raw < low - 1 || raw > high + 1))) {
        return Encoded::Not(given + " is outside " + range);
    }
    const Checked<double> rounded = RoundRaw(format.type, raw);
    if (!rounded.value) return Encoded::Not(given + ": " + rounded.why);
    if (*rounded.value < low || *rounded.value > high) {
        return Encoded::Not(given + " is outside " + range);
    }
    return Encoded::Of(RawWords(format.type, *rounded.value));
}

// 0x...: the words as they stand, and the value they hold is written (KF's
// 0xFFFF is -1, KC's bits 12 to 15 go 0, a BCD nibble above 9 is refused).
Encoded EncodeHex(const Format &format, std::string_view text, double bits) {
    const auto value = static_cast<std::uint32_t>(bits);
    if (WordsOf(format) == 1 && value > 0xFFFFU) {
        return Encoded::Not("'" + std::string(text) + "' is more than the tag's one word");
    }
    const Words words = WordsOf(format) == 1 ? Words{static_cast<std::uint16_t>(value)} : Split(value);
    const Checked<Value> held = Decode(format, words);
    if (!held.value) return Encoded::Not("'" + std::string(text) + "': " + held.why);
    return Encode(format, held.value->number);
}

}  // namespace

std::span<const TypeRow> TypeRows() { return kTypes; }

const TypeRow &RowOf(Type type) { return kTypes[static_cast<std::size_t>(type)]; }

std::optional<Type> TypeNamed(std::string_view name) {
    for (const TypeRow &row : kTypes) {
        if (row.name == name) return row.type;
    }
    return std::nullopt;
}

double Scaling::ToEngineering(double raw) const {
    return engLow + (raw - rawLow) * (engHigh - engLow) / (rawHigh - rawLow);
}

double Scaling::ToRaw(double engineering) const {
    return rawLow + (engineering - engLow) * (rawHigh - rawLow) / (engHigh - engLow);
}

std::uint32_t WordsOf(const Format &format) {
    return format.type == Type::kKS ? (format.count + 1) / 2 : RowOf(format.type).words;
}

Checked<Value> Decode(const Format &format, std::span<const std::uint16_t> words) {
    if (words.size() != WordsOf(format)) {
        return Checked<Value>::Not("expected " + std::to_string(WordsOf(format)) + " words, got " +
                                   std::to_string(words.size()));
    }
    switch (format.type) {
        case Type::kBool: {
            const bool set = format.bit >= 0 && format.bit <= 15 && ((words[0] >> format.bit) & 1U) != 0;
            return Checked<Value>::Of({Value::Kind::kBool, set ? 1.0 : 0.0, set ? "true" : "false",
                                       set ? "true" : "false"});
        }
        case Type::kKY:
            return Checked<Value>::Of(TextValue(std::to_string(words[0] >> 8) + "," +
                                                std::to_string(words[0] & 0xFFU)));
        case Type::kKM: return Checked<Value>::Of(NumberValue(words[0], BitsText(words[0])));
        case Type::kKS: {
            std::vector<std::uint8_t> bytes;
            for (const std::uint16_t word : words) {
                bytes.push_back(static_cast<std::uint8_t>(word >> 8));
                bytes.push_back(static_cast<std::uint8_t>(word & 0xFFU));
            }
            bytes.resize(format.count);
            return Checked<Value>::Of(TextValue(CharactersText(bytes)));
        }
        default: return DecodeNumber(format, words);
    }
}

Encoded Encode(const Format &format, std::string_view text) {
    double number = 0;
    switch (format.type) {
        case Type::kBool:
            if (text == "true" || text == "1") return Encoded::Of({1});
            if (text == "false" || text == "0") return Encoded::Of({0});
            return Encoded::Not("'" + std::string(text) + "': a bool is true, false, 1 or 0");
        case Type::kKY: {
            const std::size_t comma = text.find(',');
            std::uint16_t high = 0;
            std::uint16_t low = 0;
            if (comma == std::string_view::npos || !ParseByte(text.substr(0, comma), high) ||
                !ParseByte(text.substr(comma + 1), low)) {
                return Encoded::Not("'" + std::string(text) +
                                    "': KY is two bytes 0 to 255 with a comma between, as 18,52");
            }
            return Encoded::Of({static_cast<std::uint16_t>((high << 8) | low)});
        }
        case Type::kKS: return EncodeCharacters(format, text);
        case Type::kKM:
            if (std::uint16_t word = 0; ParseBits(text, word)) return Encoded::Of({word});
            [[fallthrough]];
        default:
            if (!format.scaling && ParseHex(text, number)) return EncodeHex(format, text, number);
            if (!ParseDouble(text, number)) {
                return Encoded::Not("'" + std::string(text) + "' is no number");
            }
            return Encode(format, number);
    }
}

Encoded Encode(const Format &format, double engineering) {
    if (std::isnan(engineering)) return Encoded::Not("not a number");
    if (std::isinf(engineering)) return Encoded::Not("infinite");
    if (RowOf(format.type).scalable) return EncodeScalable(format, engineering);
    if (format.type == Type::kBool && (engineering == 0 || engineering == 1)) {
        return Encoded::Of({static_cast<std::uint16_t>(engineering)});
    }
    if (format.type == Type::kKM && engineering >= 0 && engineering <= 65535 &&
        engineering == std::round(engineering)) {
        return Encoded::Of({static_cast<std::uint16_t>(engineering)});
    }
    const std::string name(RowOf(format.type).name);
    if (format.type == Type::kBool) return Encoded::Not(NumberText(engineering) + ": a bool is 0 or 1");
    if (format.type == Type::kKM) {
        return Encoded::Not(NumberText(engineering) + " is no whole number from 0 to 65535, which KM holds");
    }
    return Encoded::Not(name + " is written as text, not as a number");
}

std::string NumberText(double value) {
    if (value == 0) return "0";  // and -0
    // Plain digits where people read them so (100000, not 1e+05), else the
    // exponent form.
    const double magnitude = std::fabs(value);
    const std::chars_format form = magnitude >= 1e-5 && magnitude < 1e15
                                       ? std::chars_format::fixed
                                       : std::chars_format::scientific;
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, form).ptr;
    return std::string(text, end);
}

std::string CharactersText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
            text += escape;
        }
    }
    return text;
}

}  // namespace vidid::cli::plant
