// vidid scan: one channel opened for the whole range and a SingleRead of data
// word 0 per DB; the DBs that answer are listed as they are found.
#include "scan.h"
#include "stop_signal.h"
#include "terminal.h"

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
    std::string lastSilence;    // the driver's reason at the last DB that got no answer

    std::uint32_t Failed() const { return tried - found; }
    std::uint32_t Unanswered() const { return tried - found - refused; }
};

// The controller's answer for a DB it does not have is a DB address reply
// that the driver refuses at its header test; every other failure is the
// line's (silence, garbage, a broken-off dialogue).
bool RefusedByController(const Host &host) {
    return std::any_of(host.Messages().begin(), host.Messages().end(), [](const Message &m) {
        return m.text.starts_with("VIDID> ReadDBAddr() wrong reply(") &&
               m.text.find(") #5 ") != std::string::npos;
    });
}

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

void DrawProgress(const std::string &line) {
    std::printf("\r\x1b[2K%s", line.c_str());
    std::fflush(stdout);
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

}  // namespace

int Scan(const Arguments &arguments) {
    const Command &command = *arguments.command;
    if (!arguments.positional.empty()) {
        UsageError(command, "unexpected '" + arguments.positional[0] + "'");
    }
    const std::uint32_t from = Unsigned(arguments, "--from", 0, kLastDb, 0);
    const std::uint32_t to = Unsigned(arguments, "--to", 0, kLastDb, kLastDb);
    if (from > to) {
        UsageError(command, "--from " + std::to_string(from) + " is above --to " +
                                std::to_string(to) + "; the range is empty");
    }

    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    const ChannelSettings settings = LineSettingsFrom(arguments, host.Info());
    // Anything else printing to the terminal would be overdrawn.
    const bool live =
        LiveTerminal() && !arguments.Has("--trace") && !arguments.Has("--log-level");
    if (arguments.Has("--trace") && !host.TraceTo(stdout)) {
        std::fprintf(stderr, "vidid scan: this driver build has no line trace\n");
    }
    StopSignal stop;
    if (const std::optional<int> failed = OpenChannel(arguments, host, settings)) return *failed;

    const std::uint32_t total = to - from + 1;
    Tally tally;
    std::uint32_t last = from;
    const Clock::time_point start = Clock::now();
    for (std::uint32_t db = from; db <= to && !stop.Requested(); ++db) {
        if (live) {
            std::optional<double> secondsLeft;
            if (tally.tried > 0) {
                const std::chrono::duration<double> spent = Clock::now() - start;
                secondsLeft = spent.count() / tally.tried * (total - tally.tried);
            }
            DrawProgress(ProgressLine(db, tally.tried, total, tally, secondsLeft,
                                      TerminalColumns(kDefaultColumns)));
        }
        const Address address{db, 0, -1};
        std::uint16_t value = 0;
        const std::int32_t result = host.SingleRead(address, value);
        ++tally.tried;
        last = db;
        if (result == NUV_DONE) {
            ++tally.found;
            if (live) std::printf("\r\x1b[2K");
            for (const std::string &row : ValueRows(address, {value}, ValueFormat::Both)) {
                std::printf("%s\n", row.c_str());
            }
            std::fflush(stdout);
        } else if (RefusedByController(host)) {
            ++tally.refused;
        } else {
            tally.lastSilence = host.Reason();
        }
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    if (live) std::printf("\r\x1b[2K");
    std::printf("%s\n", Summary(from, to, last, tally, took.count()).c_str());
    std::fflush(stdout);

    if (host.CloseCom() != NUV_DONE) {
        return Fail(arguments, kFailed, "port '" + settings.port + "' could not be closed");
    }
    if (tally.tried > 0 && tally.found == 0 && tally.refused == 0) {
        return Fail(arguments, kFailed,
                    "no DB answered" +
                        (tally.lastSilence.empty() ? "" : " (" + tally.lastSilence + ")") +
                        ": check the cable, the line settings and that the controller runs");
    }
    return kDone;
}

}  // namespace vidid::cli
