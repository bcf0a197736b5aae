// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>

#include "output/record.h"

namespace vidid::cli {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : ValidUtf8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + '"';
}

std::string JsonObject(const Record &record) {
    std::string line = "{";
    for (const Field &field : record) {
        if (line.size() > 1) line += ',';
        line += JsonString(field.key) + ':';
        switch (field.kind) {
            case Field::Kind::Null: line += "null"; break;
            case Field::Kind::Number: line += field.text; break;
            case Field::Kind::Text: line += JsonString(field.text); break;
        }
    }
    return line + '}';
}

}  // namespace vidid::cli
