// vidid info, parse, read and write: one driver call or a few, each checked,
// printed as text for people or as records for scripts.
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "cli.h"
#include "terminal.h"

namespace vidid::cli {
namespace {

void NoPositional(const Arguments &arguments) {
    if (!arguments.positional.empty()) {
        UsageError(*arguments.command, "unexpected '" + arguments.positional[0] + "'");
    }
}

// Exactly the words the command takes: ADDRESS, or ADDRESS VALUE.
void Positional(const Arguments &arguments, std::size_t words) {
    const std::size_t given = arguments.positional.size();
    if (given == words) return;
    UsageError(*arguments.command,
               given < words ? std::string("missing ") + (given == 0 ? "ADDRESS" : "VALUE")
                             : "unexpected '" + arguments.positional[words] + "'");
}

Record InfoRecord(const DriverInfo &info) {
    const char *models = info.shortName + std::strlen(info.shortName) + 1;
    return {Field::Text("short_name", info.shortName),
            Field::Text("models", models),
            Field::Text("banner", BannerText(info.banner, true)),
            Field::Number("context_size", info.contextSize),
            Field::Number("timeout_ms", static_cast<long long>(info.timeout) * 10),
            Field::Number("baud", info.lineSettings.baud),
            Field::Number("data_bits", info.lineSettings.dataBits),
            Field::Text("parity", ParityName(info.lineSettings.parity)),
            Field::Text("stop_bits", StopBitsName(info.lineSettings.stopBits)),
            Field::Text("version", VIDID_VERSION)};
}

void PrintInfo(const DriverInfo &info) {
    const char *models = info.shortName + std::strlen(info.shortName) + 1;
    std::printf("%s\n", BannerText(info.banner, Utf8Output()).c_str());
    std::printf("short name    %s\n", info.shortName);
    std::printf("models        %s\n", models);
    std::printf("context size  %u bytes\n", static_cast<unsigned>(info.contextSize));
    std::printf("time-out      %u (%u ms)\n", static_cast<unsigned>(info.timeout),
                static_cast<unsigned>(info.timeout * 10U));
    std::printf("line          %u baud, %u data bits, %s parity, %s stop bits\n",
                static_cast<unsigned>(info.lineSettings.baud),
                static_cast<unsigned>(info.lineSettings.dataBits),
                ParityName(info.lineSettings.parity), StopBitsName(info.lineSettings.stopBits));
    std::printf("version       %s\n", VIDID_VERSION);
}

}  // namespace

int Info(const Arguments &arguments) {
    NoPositional(arguments);
    const OutputChoice output = OutputOption(arguments);
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    if (output.format == OutputFormat::Text) {
        PrintInfo(host.Info());
    } else {
        RecordPrinter(output.format).Print(InfoRecord(host.Info()));
    }
    return kDone;
}

int Parse(const Arguments &arguments) {
    Positional(arguments, 1);
    const std::string text = arguments.positional[0];
    const OutputChoice output = OutputOption(arguments);
    const std::optional<std::int32_t> type = Signed(arguments, "--type");
    const std::optional<std::int32_t> block = Signed(arguments, "--count");
    if (type && block) UsageError(*arguments.command, "--type and --count exclude each other");
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    Address address;
    const std::int32_t result =
        block ? host.ParseBlock(text, *block, address) : host.ParseSingle(text, type, address);
    if (result != NUV_DONE) {
        return Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                    "the driver refused '" + text + "': " + host.Reason());
    }
    if (output.format != OutputFormat::Text) {
        RecordPrinter(output.format)
            .Print({Field::Text("address", text), Field::Number("db", address.db),
                    Field::Number("word", address.word),
                    address.bit >= 0 ? Field::Number("bit", address.bit) : Field::Null("bit"),
                    block ? Field::Number("count", *block) : Field::Null("count")});
        return kDone;
    }
    std::printf("DB %u, word %u, ", static_cast<unsigned>(address.db),
                static_cast<unsigned>(address.word));
    if (block) {
        std::printf("block of %d words\n", static_cast<int>(*block));
    } else if (address.bit >= 0) {
        std::printf("bit %d\n", static_cast<int>(address.bit));
    } else {
        std::printf("whole word\n");
    }
    return kDone;
}

int Read(const Arguments &arguments) {
    if (arguments.positional.empty()) UsageError(*arguments.command, "missing ADDRESS");
    const OutputChoice output = OutputOption(arguments);
    const bool timestamps = arguments.Has("--timestamps");
    Host host;
    ChannelSettings settings;
    std::vector<Gate> gates;
    if (const std::optional<int> failed = PrepareGates(arguments, host, settings, gates))
        return *failed;
    StartTrace(arguments, host);
    if (const std::optional<int> failed = OpenChannel(arguments, host, settings)) return *failed;

    // Every gate is read, in the order given; a failed one does not stop the others.
    RecordPrinter printer(output.format);
    int status = kDone;
    for (const Gate &gate : gates) {
        const Reading reading = ReadGate(host, gate);
        if (output.format != OutputFormat::Text) {
            for (const Record &record : ValueRecords(gate.address, Words(gate), reading, timestamps))
                printer.Print(record);
        } else {
            for (const std::string &row : TextRows(gate, reading, output.base, timestamps))
                std::printf("%s\n", row.c_str());
            std::fflush(stdout);
        }
        if (reading.result == NUV_DONE) continue;
        const int failed = reading.result == NUV_REFUSED ? kRefused : kFailed;
        status = std::max(status, failed);
        Fail(arguments, failed,
             FailureText("reading " + Describe(gate.address, Words(gate)) + " failed", reading.reason,
                         reading.hint));
    }
    const int closed = CloseChannel(arguments, host, settings);
    return status != kDone ? status : closed;
}

int Write(const Arguments &arguments) {
    Positional(arguments, 2);
    const std::string text = arguments.positional[0];
    const std::string valueText = arguments.positional[1];
    const OutputChoice output = OutputOption(arguments);
    std::uint32_t value = 0;
    if (!ParseNumber(valueText, 65535, value)) {
        UsageError(*arguments.command,
                   "VALUE: '" + valueText + "' is not a word from 0 to 65535 (decimal or 0x hex)");
    }
    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    const ChannelSettings settings = LineSettingsFrom(arguments, host.Info());
    Address address;
    if (const std::optional<int> refused =
            CheckAddress(arguments, host, text, std::nullopt, address)) {
        return *refused;
    }
    if (address.bit >= 0 && value > 1) {
        UsageError(*arguments.command, "VALUE: '" + valueText + "' for the bit " + text +
                                           " must be 0 (clear) or 1 (set)");
    }
    StartTrace(arguments, host);
    if (const std::optional<int> failed = OpenChannel(arguments, host, settings)) return *failed;
    const auto word = static_cast<std::uint16_t>(value);
    const std::int32_t result = host.SingleWrite(address, word);
    if (result != NUV_DONE) {
        const Diagnosis diagnosis = host.Diagnose(result);
        const int status = Fail(arguments, result == NUV_REFUSED ? kRefused : kFailed,
                                FailureText("writing " + Describe(address, 1) + " failed",
                                            diagnosis.reason, diagnosis.advice));
        CloseChannel(arguments, host, settings);
        return status;
    }
    if (output.format != OutputFormat::Text) {
        Reading written;
        written.values = {word};
        written.when = std::chrono::system_clock::now();
        for (const Record &record : ValueRecords(address, 1, written, false))
            RecordPrinter(output.format).Print(record);
    } else if (address.bit >= 0) {
        std::printf("%s %s\n", value != 0 ? "set" : "cleared", Describe(address, 1).c_str());
    } else {
        char both[24];
        std::snprintf(both, sizeof both, "%u (0x%04X)", value, value);
        std::printf("wrote %s to %s\n",
                    output.base == ValueFormat::Both ? both : WordText(word, output.base).c_str(),
                    Describe(address, 1).c_str());
    }
    return CloseChannel(arguments, host, settings);
}

}  // namespace vidid::cli
