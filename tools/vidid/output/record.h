// SPDX-License-Identifier: MIT
// The output for scripts, and the one place that chooses between its formats
// (csv.cpp, json.cpp): a new format is one more file and one more case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vidid::cli {

enum class OutputFormat { Text, Csv, Json };

// One record per line, as CSV (a header line first) or as a JSON object. A
// field is a number, a text or null (an empty CSV cell).
struct Field {
    enum class Kind { Null, Number, Text };
    std::string key;
    Kind kind = Kind::Null;
    std::string text;  // the number's digits, or the text itself

    static Field Null(std::string key) { return {std::move(key), Kind::Null, {}}; }
    static Field Number(std::string key, long long number) {
        return {std::move(key), Kind::Number, std::to_string(number)};
    }
    static Field Text(std::string key, std::string text) {
        return {std::move(key), Kind::Text, std::move(text)};
    }
    // JSON's true and false, written as they stand (in CSV too).
    static Field Bool(std::string key, bool value) {
        return {std::move(key), Kind::Number, value ? "true" : "false"};
    }
};
using Record = std::vector<Field>;

// Records are UTF-8, which scripts' parsers insist on, whatever bytes a name
// or a message held: each byte that is not part of valid UTF-8 becomes U+FFFD.
std::string CsvHeader(const Record &record);
std::string CsvRow(const Record &record);  // RFC 4180 quoting where a cell needs it
std::string JsonObject(const Record &record);
std::string JsonString(std::string_view text);  // quoted, control bytes escaped
std::string ValidUtf8(std::string_view text);   // each stray byte as U+FFFD

// Prints records one a line on stdout, as CSV (the header first) or JSON.
class RecordPrinter {
public:
    explicit RecordPrinter(OutputFormat format) : format_(format) {}
    void Print(const Record &record);

private:
    OutputFormat format_;
    bool headed_ = false;
};

}  // namespace vidid::cli
