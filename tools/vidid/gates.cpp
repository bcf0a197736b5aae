// Gates as the commands read them: ADDRESS or ADDRESS:N checked by the
// driver's parsers, one read of each, and its rows and records.
#include <cstdio>

#include "cli.h"

namespace vidid::cli {

std::optional<int> CheckAddress(const Arguments &arguments, Host &host, const std::string &text,
                                std::optional<std::int32_t> count, Address &address) {
    const std::int32_t result = count ? host.ParseBlock(text, *count, address)
                                      : host.ParseSingle(text, std::nullopt, address);
    if (result == NUV_DONE) return std::nullopt;
    return Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                "the driver refused the address '" + text + "': " + host.Reason() +
                    " (an address is DDDWWW or DDDWWWBB: DB, word and bit numbers)");
}

std::optional<int> CheckGates(const Arguments &arguments, Host &host,
                              const std::vector<std::string> &words, std::vector<Gate> &gates) {
    std::optional<std::int32_t> count;
    if (arguments.Has("--count")) {
        count = static_cast<std::int32_t>(Unsigned(arguments, "--count", 1, 255, 1));
    }
    for (const std::string &word : words) {
        Gate gate{word, count, {}};
        // ADDRESS:N; an address itself holds no colon.
        if (const std::size_t colon = word.rfind(':'); colon != std::string::npos) {
            std::uint32_t length = 0;
            if (!ParseNumber(word.substr(colon + 1), 255, length) || length == 0) {
                UsageError(*arguments.command, "'" + word +
                                                   "': a block is ADDRESS:N, N words from 1 to 255");
            }
            gate.text = word.substr(0, colon);
            gate.count = static_cast<std::int32_t>(length);
        }
        if (const std::optional<int> refused =
                CheckAddress(arguments, host, gate.text, gate.count, gate.address)) {
            return refused;
        }
        gates.push_back(std::move(gate));
    }
    return std::nullopt;
}

std::optional<int> PrepareGates(const Arguments &arguments, Host &host, ChannelSettings &settings,
                                std::vector<Gate> &gates) {
    if (const std::optional<int> failed = StartHost(arguments, host)) return failed;
    settings = LineSettingsFrom(arguments, host.Info());
    return CheckGates(arguments, host, arguments.positional, gates);
}

std::size_t Words(const Gate &gate) { return static_cast<std::size_t>(gate.count.value_or(1)); }

Reading ReadGate(Host &host, const Gate &gate) {
    using Clock = std::chrono::steady_clock;
    Reading reading;
    const Clock::time_point begin = Clock::now();
    if (gate.count) {
        reading.result = host.BlockRead(gate.address, *gate.count, reading.values);
    } else {
        std::uint16_t value = 0;
        reading.result = host.SingleRead(gate.address, value);
        reading.values.assign(1, value);
    }
    reading.took = Clock::now() - begin;
    reading.when = std::chrono::system_clock::now();
    reading.retries = host.Retries();
    if (reading.result != NUV_DONE) {
        reading.values.clear();
        Diagnosis diagnosis = host.Diagnose(reading.result);
        reading.cause = diagnosis.cause;
        reading.reason = std::move(diagnosis.reason);
        if (reading.reason.empty()) reading.reason = "result " + std::to_string(reading.result);
        reading.hint = diagnosis.advice;
    }
    return reading;
}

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

std::vector<std::string> ValueRows(const Address &address, const std::vector<std::uint16_t> &values,
                                   ValueFormat format) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
        char row[96];
        const auto word = static_cast<unsigned>(address.word + i);
        if (address.bit >= 0) {
            std::snprintf(row, sizeof row, "DB %3u  word %3u  bit %2d  %u",
                          static_cast<unsigned>(address.db), word, address.bit,
                          static_cast<unsigned>(values[i]));
        } else {
            std::snprintf(row, sizeof row, "DB %3u  word %3u  %s",
                          static_cast<unsigned>(address.db), word,
                          WordText(values[i], format).c_str());
        }
        rows.emplace_back(row);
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
    if (timestamps) {
        const std::string when = Timestamp(reading.when) + "  ";
        for (std::string &row : rows) row.insert(0, when);
    }
    return rows;
}

}  // namespace vidid::cli
