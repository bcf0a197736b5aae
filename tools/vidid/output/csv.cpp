// SPDX-License-Identifier: MIT
#include <string>

#include "output/record.h"

namespace vidid::cli {

std::string CsvHeader(const Record &record) {
    std::string line;
    for (const Field &field : record) {
        if (!line.empty()) line += ',';
        line += field.key;
    }
    return line;
}

std::string CsvRow(const Record &record) {
    std::string line;
    bool first = true;
    for (const Field &field : record) {
        if (!first) line += ',';
        first = false;
        if (field.kind == Field::Kind::Null) continue;
        const std::string text = ValidUtf8(field.text);
        if (text.find_first_of(",\"\r\n") == std::string::npos) {
            line += text;
            continue;
        }
        line += '"';
        for (const char c : text) {
            if (c == '"') line += '"';
            line += c;
        }
        line += '"';
    }
    return line;
}

}  // namespace vidid::cli
