// SPDX-License-Identifier: MIT
// vidid scan: one channel opened for the whole range and a SingleRead of data
// word 0 per DB; the DBs that answer are listed as they are found.
#include "commands/scan.h"

#include "app/options.h"
#include "app/session.h"
#include "commands/commands.h"
#include "driver/reading.h"
#include "os/stop_signal.h"
#include "os/terminal.h"
#include "output/live.h"
#include "output/rows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vidid::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLastDb = 255;
constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kMaxBarWidth = 40;
constexpr std::size_t kMinBarWidth = 5;
constexpr std::size_t kTextReserve = std::string_view("  255 found  about 59 min 59 s left").size();

struct Tally {
    std::uint32_t tried = 0;
    std::uint32_t found = 0;
    std::uint32_t refused = 0;  // failed, but the controller answered that it has no such DB

    std::uint32_t Failed() const { return tried - found; }
    std::uint32_t Unanswered() const { return tried - found - refused; }
};

std::string DurationText(double seconds) {
    char text[32];
    if (seconds < 59.95) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        const auto whole = static_cast<unsigned>(seconds + 0.5);
        std::snprintf(text, sizeof text, "%u min %02u s", whole / 60, whole % 60);
    }
    return text;
}

// One terminal line, never wider than the terminal: a line that wrapped
// could no longer be redrawn in place.
std::string ProgressLine(std::uint32_t db, std::uint32_t done, std::uint32_t total,
                         const Tally &tally, std::optional<double> secondsLeft,
                         std::size_t columns) {
    char head[16];
    std::snprintf(head, sizeof head, "DB %3u  ", static_cast<unsigned>(db));
    const std::string tail =
        "  " + std::to_string(tally.found) + " found  " +
        (secondsLeft ? "about " + DurationText(*secondsLeft) + " left" : "estimating time left");
    std::string line = head;
    // The bar keeps its width while the text beside it changes length.
    const std::size_t fixed = line.size() + kTextReserve + 2;  // the brackets
    if (columns > fixed + kMinBarWidth) {
        const std::size_t width = std::min(columns - 1 - fixed, kMaxBarWidth);
        const std::size_t filled = width * done / total;
        line.append(1, '[').append(filled, '#').append(width - filled, '.').append(1, ']');
    }
    line += tail;
    if (line.size() >= columns) line.resize(columns - 1);
    return line;
}

std::string Summary(std::uint32_t from, std::uint32_t to, std::uint32_t last, const Tally &tally,
                    double seconds) {
    const std::string range = "DB " + std::to_string(from) + " to " + std::to_string(to);
    std::string text;
    if (tally.tried == to - from + 1) {
        text = "scanned " + range;
    } else if (tally.tried == 0) {
        text = "stopped before DB " + std::to_string(from) + " (scan of " + range + ")";
    } else {
        text = "stopped after DB " + std::to_string(last) + " (scan of " + range + ")";
    }
    text += ": " + std::to_string(tally.found) + " found, " + std::to_string(tally.Failed()) +
            " failed";
    if (tally.Unanswered() > 0) {
        text += " (" + std::to_string(tally.Unanswered()) + " without an answer)";
    }
    return text + ", in " + DurationText(seconds);
}

// What a scan found, and why the last DB without an answer had none.
struct ScanRun {
    Tally tally;
    std::uint32_t last = 0;
    Reading lastSilence;
    double seconds = 0;
};

struct ScanView {
    OutputChoice output;
    bool timestamps = false;
    bool live = false;  // the progress bar on a terminal
};

void ShowProgress(std::uint32_t db, std::uint32_t total, const Tally &tally,
                  Clock::time_point start) {
    std::optional<double> secondsLeft;
    if (tally.tried > 0) {
        const std::chrono::duration<double> spent = Clock::now() - start;
        secondsLeft = spent.count() / tally.tried * (total - tally.tried);
    }
    DrawInPlace(ProgressLine(db, tally.tried, total, tally, secondsLeft,
                              TerminalColumns(kDefaultColumns)));
}

void ShowFound(const Gate &gate, const Reading &reading, const ScanView &view,
               RecordPrinter &printer) {
    if (view.live) ClearInPlace();
    if (view.output.format != OutputFormat::Text) {
        for (const Record &record : ValueRecords(gate.address, 1, reading, view.timestamps))
            printer.Print(record);
        return;
    }
    for (const std::string &row : TextRows(gate, reading, view.output.base, view.timestamps))
        std::printf("%s\n", row.c_str());
    std::fflush(stdout);
}

// Word 0 of each DB from..to, until the range ends or a stop is asked for.
ScanRun RunScan(Host &host, std::uint32_t from, std::uint32_t to, const ScanView &view,
                const StopSignal &stop) {
    RecordPrinter printer(view.output.format);
    ScanRun run;
    run.last = from;
    const Clock::time_point start = Clock::now();
    for (std::uint32_t db = from; db <= to && !stop.Requested(); ++db) {
        if (view.live) ShowProgress(db, to - from + 1, run.tally, start);
        const Gate gate{{}, std::nullopt, Address{db, 0, -1}};
        const Reading reading = ReadGate(host, gate);
        ++run.tally.tried;
        run.last = db;
        switch (VerdictFor(reading.cause)) {
        case DbVerdict::kFound:
            ++run.tally.found;
            ShowFound(gate, reading, view, printer);
            break;
        case DbVerdict::kMissing: ++run.tally.refused; break;
        case DbVerdict::kUnanswered: run.lastSilence = reading; break;
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (view.live) ClearInPlace();
    return run;
}

int Scan(const Arguments &arguments) {
    const Command &command = *arguments.command;
    NoPositional(arguments);
    const std::uint32_t from = Unsigned(arguments, "--from", 0, kLastDb, 0);
    const std::uint32_t to = Unsigned(arguments, "--to", 0, kLastDb, kLastDb);
    if (from > to) {
        UsageError(command, "--from " + std::to_string(from) + " is above --to " +
                                std::to_string(to) + "; the range is empty");
    }
    ScanView view;
    view.output = OutputOption(arguments);
    view.timestamps = arguments.Has("--timestamps");

    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    const ChannelSettings settings = LineSettingsFrom(arguments, host.Info());
    view.live = Redraws(arguments, view.output.format);
    StartTrace(arguments, host);
    StopSignal stop;
    if (const std::optional<int> failed = OpenChannel(arguments, host, settings)) return *failed;

    const ScanRun run = RunScan(host, from, to, view, stop);
    // Scripts take the records from stdout; the summary is for people.
    if (!Quiet()) {
        std::FILE *out = view.output.format == OutputFormat::Text ? stdout : stderr;
        std::fprintf(out, "%s\n", Summary(from, to, run.last, run.tally, run.seconds).c_str());
        std::fflush(out);
    }

    const int closed = CloseChannel(arguments, host, settings);
    const Tally &tally = run.tally;
    if (tally.tried > 0 && tally.found == 0 && tally.refused == 0) {
        Fail(arguments, kFailed,
             FailureText("no DB answered", run.lastSilence.reason,
                         Hint(run.lastSilence.cause, run.lastSilence.hint, settings)));
        if (!stop.Requested()) return kFailed;
    }
    if (stop.Requested()) return stop.ExitStatus();
    return closed;
}

}  // namespace

const Command &ScanCommand() {
    static const Command command = {"scan", "find the DBs the controller has, with their first words",
     "Usage: vidid scan --port P [--from N] [--to M] [OPTION]...\n"
     "Reads data word 0 of each DB from N to M (a SingleRead each, on one channel\n"
     "opened for the whole scan) and prints a row for each DB that answers, with\n"
     "the word in decimal and hex, then a summary: DBs found, DBs that failed and\n"
     "the time taken (on stderr with --format csv or json). On a terminal a progress\n"
     "bar shows the DB being tried, the DBs found so far and the time left. When the\n"
     "output is not a terminal, or with --line-trace or --driver-log, only the rows\n"
     "and the summary are printed. Ctrl-C stops the scan once the DB being tried is\n"
     "done, prints the summary so far and exits with 130.\n\n"
     "A DB that the controller lacks costs the driver's five attempts, each\n"
     "answered at once, and the 550 ms line break before the third: about 0.6 s a\n"
     "DB whatever the time-out, up to 2.5 minutes for DB 0 to 255. Only a DB that\n"
     "gets no answer at all waits out --timeout in each attempt, so a shorter one\n"
     "does not shorten the scan of a working line, and too short a one lets DBs\n"
     "that exist fail. What speeds the scan is a narrower range: --from and --to.\n\n"
     "Exit status 0 when the scan ran to its end, found DBs or not (DBs that the\n"
     "controller answers it lacks are answers); 1 when the port cannot be opened;\n"
     "2 when no DB got any answer at all (a silent or garbled line) or the port\n"
     "could not be closed; 130 after Ctrl-C.\n",
     Join(Join(Join(std::vector<OptionKind>({{"--from", true, "N", "the first DB to try (0 to 255, default 0)"},
                         {"--to", true, "M", "the last DB to try (N to 255, default 255)"},
                         kTimestampsOption}),
                    kOutputOptions),
               kLineOptions),
          kDriverOptions),
     Scan};
    return command;
}

}  // namespace vidid::cli
