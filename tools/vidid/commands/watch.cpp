// SPDX-License-Identifier: MIT
// vidid watch: one channel kept open, the gates read every interval, the
// values redrawn in place on a terminal and appended everywhere else.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/gates.h"
#include "app/options.h"
#include "app/session.h"
#include "commands/commands.h"
#include "os/stop_signal.h"
#include "output/live.h"
#include "output/rows.h"

namespace vidid::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMaxIntervalMs = 3600U * 1000U;

struct Status {
    std::uint32_t rounds = 0;
    std::uint32_t failures = 0;
    std::uint32_t retries = 0;
    std::vector<double> roundTripsMs;  // of the rounds that succeeded
    std::string lastError;             // of the last round, "" when it succeeded
    std::string lastReason;            // of the last round that failed
    std::string lastHint;
    Cause lastCause = Cause::kDone;

    double Median() const {
        std::vector<double> sorted = roundTripsMs;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 != 0 ? sorted[middle]
                                      : (sorted[middle - 1] + sorted[middle]) / 2.0;
    }

    std::string Line() const {
        char text[160];
        int length = std::snprintf(text, sizeof text, "rounds %u  failures %u  retries %u",
                                   static_cast<unsigned>(rounds), static_cast<unsigned>(failures),
                                   static_cast<unsigned>(retries));
        std::string line(text, static_cast<std::size_t>(length));
        if (!roundTripsMs.empty()) {
            length = std::snprintf(text, sizeof text, "  round trip last %.1f ms  median %.1f ms",
                                   roundTripsMs.back(), Median());
            line.append(text, static_cast<std::size_t>(length));
        }
        if (!lastError.empty()) line += "  last round failed: " + lastError;
        return line;
    }

    std::string Summary(bool stopped) const {
        std::string text = (stopped ? "stopped after " : "watched ") + std::to_string(rounds) +
                           (rounds == 1 ? " round: " : " rounds: ") + std::to_string(failures) +
                           " failed, " + std::to_string(retries) + " retries";
        if (!roundTripsMs.empty()) {
            char median[48];
            std::snprintf(median, sizeof median, ", median round trip %.1f ms", Median());
            text += median;
        }
        return text;
    }
};

// What a round showed of each gate: its values, or nothing when it failed.
using Shown = std::vector<std::vector<std::uint16_t>>;

struct Round {
    std::vector<Reading> readings;
    Shown shown;
    bool complete = true;  // false when Ctrl-C came between two of its reads
};

Round ReadRound(Host &host, const std::vector<Gate> &gates, const StopSignal &stop) {
    Round round;
    for (const Gate &gate : gates) {
        if (!round.readings.empty() && stop.Requested()) {
            round.complete = false;
            break;
        }
        round.readings.push_back(ReadGate(host, gate));
        round.shown.push_back(round.readings.back().values);
    }
    return round;
}

void Tally(const Round &round, Status &status) {
    ++status.rounds;
    double tookMs = 0;
    const Reading *failed = nullptr;
    for (const Reading &reading : round.readings) {
        status.retries += reading.retries;
        tookMs += reading.took.count();
        if (reading.result != NUV_DONE && failed == nullptr) failed = &reading;
    }
    if (failed == nullptr) {
        status.roundTripsMs.push_back(tookMs);
        status.lastError.clear();
        return;
    }
    ++status.failures;
    status.lastError = failed->reason;
    status.lastReason = failed->reason;
    status.lastHint = failed->hint;
    status.lastCause = failed->cause;
}

// The rows of the table, then the status line. Redrawn in place, each gate
// keeps its last values (with the time they were read) through a failed round,
// which the status line reports; appended, as a log is read back, a gate shows
// what this round read of it, or its failure, never an older value.
std::vector<std::string> Table(const std::vector<Gate> &gates, const Round &round,
                               const std::vector<Reading> &last, const Status &status,
                               ValueFormat base, bool timestamps, bool inPlace) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < gates.size(); ++i) {
        const Reading &now = round.readings[i];
        if (!inPlace) {
            const std::vector<std::string> rows = now.result == NUV_DONE
                                                      ? TextRows(gates[i], now, base, timestamps)
                                                      : FailedRows(gates[i], now, timestamps);
            lines.insert(lines.end(), rows.begin(), rows.end());
        } else if (last[i].result == NUV_DONE && !last[i].values.empty()) {
            for (const std::string &row : TextRows(gates[i], last[i], base, timestamps))
                lines.push_back(row);
        } else {
            lines.insert(lines.end(), Words(gates[i]),
                         Describe(gates[i].address, Words(gates[i])) + "  (no value yet)");
        }
    }
    lines.push_back(status.Line());
    return lines;
}

// How the rounds are shown: a table redrawn in place, a table appended, or
// records for a script.
class RoundView {
public:
    RoundView(const Arguments &arguments, const std::vector<Gate> &gates)
        : gates_(gates),
          shown_(WatchOutputOf(arguments)),
          table_(shown_.inPlace),
          printer_(shown_.output.format) {}

    bool text() const { return shown_.output.format == OutputFormat::Text; }

    // Shows the round, unless only changes are wanted and nothing changed.
    void Show(const Round &round, const std::vector<Reading> &last, const Status &status) {
        if (shown_.changes && printed_ == round.shown) return;
        printed_ = round.shown;
        if (text()) {
            table_.Show(Table(gates_, round, last, status, shown_.output.base, shown_.timestamps,
                              shown_.inPlace));
            return;
        }
        for (std::size_t i = 0; i < gates_.size(); ++i) {
            for (Record record : ValueRecords(gates_[i].address, Words(gates_[i]),
                                              round.readings[i], shown_.timestamps)) {
                record.insert(record.begin() + (shown_.timestamps ? 1 : 0),
                              Field::Number("round", status.rounds));
                printer_.Print(record);
            }
        }
    }

private:
    const std::vector<Gate> &gates_;
    WatchOutput shown_;
    LiveLines table_;
    RecordPrinter printer_;
    std::optional<Shown> printed_;
};

// Reads a round every interval until the rounds are done or a stop is asked for.
Status RunRounds(Host &host, const std::vector<Gate> &gates, RoundView &view,
                 std::uint64_t intervalMs, std::uint32_t rounds, const StopSignal &stop) {
    std::vector<Reading> last(gates.size());
    for (Reading &reading : last) reading.result = NUV_FAILED;
    Status status;
    while (!stop.Requested() && (rounds == 0 || status.rounds < rounds)) {
        const Clock::time_point next = Clock::now() + std::chrono::milliseconds(intervalMs);
        const Round round = ReadRound(host, gates, stop);
        if (!round.complete) break;
        Tally(round, status);
        for (std::size_t i = 0; i < gates.size(); ++i) {
            if (round.readings[i].result == NUV_DONE) last[i] = round.readings[i];
        }
        view.Show(round, last, status);
        if (rounds != 0 && status.rounds >= rounds) break;
        stop.SleepUntil(next);
    }
    return status;
}

int Watch(const Arguments &arguments) {
    if (arguments.Has("--config")) return WatchTags(arguments);
    if (arguments.positional.empty()) UsageError(*arguments.command, "missing ADDRESS");
    const std::uint64_t intervalMs = Duration(arguments, "--interval", 1, 0, kMaxIntervalMs, 1000);
    const std::uint32_t rounds = Unsigned(arguments, "--rounds", 0, UINT32_MAX, 0);

    Host host;
    ChannelSettings settings;
    std::vector<Gate> gates;
    if (const std::optional<int> failed = PrepareGates(arguments, host, settings, gates))
        return *failed;
    RoundView view(arguments, gates);
    StartTrace(arguments, host);
    StopSignal stop;
    if (const std::optional<int> failed = OpenChannel(arguments, host, settings)) return *failed;

    const Status status = RunRounds(host, gates, view, intervalMs, rounds, stop);
    const int closed = CloseChannel(arguments, host, settings);
    if (!Quiet()) {
        std::FILE *out = view.text() ? stdout : stderr;
        std::fprintf(out, "%s\n", status.Summary(stop.Requested()).c_str());
        std::fflush(out);
    }
    if (status.failures > 0) {
        Fail(arguments, kFailed,
             FailureText(std::to_string(status.failures) + " of " + std::to_string(status.rounds) +
                             " rounds failed",
                         status.lastReason, Hint(status.lastCause, status.lastHint, settings)));
    }
    if (stop.Requested()) return stop.ExitStatus();
    if (closed != kDone) return closed;
    return status.failures > 0 ? kFailed : kDone;
}

}  // namespace

const Command &WatchCommand() {
    static const std::string help =
        "Usage: vidid watch --port P ADDRESS[:N]... [--interval T] [OPTION]...\n" +
        std::string(PlantOptions().empty()
                        ? ""
                        : "       vidid watch --config FILE [TAG]... [--interval T] [OPTION]...\n") +
        "Reads the gates every interval and redraws the values in place, with a status\n"
        "line: rounds, failed rounds, retries (further attempts the driver needed), last\n"
        "and median round-trip time. When the output is not a terminal, or with\n"
        "--changes, --line-trace or --driver-log, the rounds are appended instead (a\n"
        "gate that failed shows its failure there, never an older value); with\n"
        "--format csv or json, each round's records. A summary line ends it. Ctrl-C\n"
        "ends it after the read that runs, closes the port and exits with 130. Exit\n"
        "status 2 when a round failed.\n" +
        PlantHelp("watch");
    static const Command command = {"watch", "read gates every interval and show a live table", help,
     Join(Join(Join(Join(std::vector<OptionKind>({kCountOption,
                         {"--interval", true, "T",
                          "from the start of one round to the next: 500ms, 2s,\n"
                          "1min (0 to 1 h); a bare number counts milliseconds, as it\n"
                          "always did (default 1s)"},
                         {"--rounds", true, "R", "stop after R rounds (default 0: until Ctrl-C)"},
                         {"--changes", false, "",
                          "print a round only when a value changed (or a gate\n"
                          "failed or came back); the first is always printed"},
                         kTimestampsOption}),
                         PlantOptions()),
                    kOutputOptions),
               kLineOptions),
          kDriverOptions),
     Watch};
    return command;
}

}  // namespace vidid::cli
