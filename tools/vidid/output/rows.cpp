// SPDX-License-Identifier: MIT
#include "output/rows.h"

#include <cstdio>

namespace vidid::cli {

std::string FailureText(const std::string &what, const std::string &reason,
                        std::string_view hint) {
    return what + (reason.empty() ? "" : " (" + reason + ")") + ": " + std::string(hint);
}

std::string Describe(const Address &address, std::size_t count) {
    std::string text = "DB " + std::to_string(address.db);
    if (count > 1) {
        text += " words " + std::to_string(address.word) + " to " +
                std::to_string(address.word + count - 1);
    } else {
        text += " word " + std::to_string(address.word);
    }
    if (address.bit >= 0) text += " bit " + std::to_string(address.bit);
    return text;
}

namespace {

// "DB   5  word   3", with "  bit  4" for a bit: the start of word i's row.
std::string RowStart(const Address &address, std::size_t i) {
    char start[48];
    const auto word = static_cast<unsigned>(address.word + i);
    if (address.bit >= 0) {
        std::snprintf(start, sizeof start, "DB %3u  word %3u  bit %2d",
                      static_cast<unsigned>(address.db), word, address.bit);
    } else {
        std::snprintf(start, sizeof start, "DB %3u  word %3u", static_cast<unsigned>(address.db),
                      word);
    }
    return start;
}

void Stamp(std::vector<std::string> &rows, const Reading &reading, bool timestamps) {
    if (!timestamps) return;
    const std::string when = Timestamp(reading.when) + "  ";
    for (std::string &row : rows) row.insert(0, when);
}

}  // namespace

std::vector<std::string> ValueRows(const Address &address, const std::vector<std::uint16_t> &values,
                                   ValueFormat format) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A bit is 0 or 1 in any base.
        rows.push_back(RowStart(address, i) + "  " +
                       (address.bit >= 0 ? std::to_string(values[i]) : WordText(values[i], format)));
    }
    return rows;
}

std::vector<Record> ValueRecords(const Address &address, std::size_t words,
                                 const Reading &reading, bool timestamps) {
    std::vector<Record> records;
    const bool failed = reading.result != NUV_DONE;
    for (std::size_t i = 0; i < words; ++i) {
        Record record;
        if (timestamps) record.push_back(Field::Text("time", Timestamp(reading.when)));
        record.push_back(Field::Number("db", address.db));
        record.push_back(Field::Number("word", static_cast<long long>(address.word + i)));
        record.push_back(address.bit >= 0 ? Field::Number("bit", address.bit) : Field::Null("bit"));
        record.push_back(failed || i >= reading.values.size()
                             ? Field::Null("value")
                             : Field::Number("value", reading.values[i]));
        record.push_back(failed ? Field::Text("error", reading.reason) : Field::Null("error"));
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<std::string> TextRows(const Gate &gate, const Reading &reading, ValueFormat base,
                                  bool timestamps) {
    std::vector<std::string> rows = ValueRows(gate.address, reading.values, base);
    Stamp(rows, reading, timestamps);
    return rows;
}

std::vector<std::string> FailedRows(const Gate &gate, const Reading &reading, bool timestamps) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < Words(gate); ++i) {
        rows.push_back(RowStart(gate.address, i) + "  failed: " + reading.reason);
    }
    Stamp(rows, reading, timestamps);
    return rows;
}

}  // namespace vidid::cli
