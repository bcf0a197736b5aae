// vidid watch: one channel kept open, a read every interval, the values
// redrawn in place on a terminal and appended everywhere else.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli.h"
#include "stop_signal.h"
#include "terminal.h"

namespace vidid::cli {
namespace {

using Clock = std::chrono::steady_clock;

struct Status {
    std::uint32_t rounds = 0;
    std::uint32_t failures = 0;
    std::uint32_t retries = 0;
    std::vector<double> roundTripsMs;  // of the rounds that succeeded
    std::string lastError;

    std::string Line() const {
        char text[160];
        int length = std::snprintf(text, sizeof text, "rounds %u  failures %u  retries %u",
                                   static_cast<unsigned>(rounds), static_cast<unsigned>(failures),
                                   static_cast<unsigned>(retries));
        std::string line(text, static_cast<std::size_t>(length));
        if (!roundTripsMs.empty()) {
            // Sorts a copy, because back() below must stay the latest successful round. Round
            // trips of 10, 40, 20 and 30 ms sort to 10, 20, 30, 40; middle is 2, so the median is
            // (20 + 30) / 2 = 25.0 while last shows 30.0.
            std::vector<double> sorted = roundTripsMs;
            std::sort(sorted.begin(), sorted.end());
            const std::size_t middle = sorted.size() / 2;
            const double median = sorted.size() % 2 != 0
                                      ? sorted[middle]
                                      : (sorted[middle - 1] + sorted[middle]) / 2.0;
            length = std::snprintf(text, sizeof text, "  round trip last %.1f ms  median %.1f ms",
                                   roundTripsMs.back(), median);
            line.append(text, static_cast<std::size_t>(length));
        }
        if (!lastError.empty()) line += "  last round failed: " + lastError;
        return line;
    }
};

}  // namespace

int Watch(const Arguments &arguments) {
    const std::string text = arguments.positional.size() == 1 ? arguments.positional[0] : "";
    if (arguments.positional.size() != 1) {
        UsageError(*arguments.command, arguments.positional.empty()
                                           ? "missing ADDRESS"
                                           : "unexpected '" + arguments.positional[1] + "'");
    }
    const ValueFormat format = FormatOption(arguments);
    // Left empty without --count, which selects SingleRead below; --count 1 still goes through
    // BlockRead.
    std::optional<std::int32_t> count;
    if (arguments.Has("--count")) {
        count = static_cast<std::int32_t>(Unsigned(arguments, "--count", 1, 255, 1));
    }
    const std::uint32_t intervalMs = Unsigned(arguments, "--interval", 0, 3600000, 1000);
    // 0 means no limit: the loop then runs until a stop is requested.
    const std::uint32_t rounds = Unsigned(arguments, "--rounds", 0, UINT32_MAX, 0);

    Host host;
    if (const std::optional<int> failed = StartHost(arguments, host)) return *failed;
    const ChannelSettings settings = LineSettingsFrom(arguments, host.Info());
    Address address;
    if (const std::optional<int> refused = CheckAddress(arguments, host, text, count, address)) {
        return *refused;
    }
    // Anything else printing to the terminal would be overdrawn.
    const bool live =
        LiveTerminal() && !arguments.Has("--trace") && !arguments.Has("--log-level");
    if (arguments.Has("--trace")) host.TraceTo(stdout);
    // Installed before the channel opens, so a Ctrl-C during the open only sets the flag; the loop
    // is then skipped and CloseCom still runs.
    StopSignal stop;
    if (const std::optional<int> failed = OpenChannel(arguments, host, settings)) return *failed;

    const std::size_t words = static_cast<std::size_t>(count.value_or(1));
    std::vector<std::uint16_t> values;
    bool haveValues = false;
    Status status;
    std::size_t drawnLines = 0;
    Clock::time_point next = Clock::now();
    while (!stop.Requested() && (rounds == 0 || status.rounds < rounds)) {
        const Clock::time_point begin = Clock::now();
        // Counted from the start of the round, so the read time is part of the interval: at 1000
        // ms, a 300 ms read leaves 700 ms to sleep. A 1200 ms read leaves none, and the next round
        // starts at once without making up for lost time.
        next = begin + std::chrono::milliseconds(intervalMs);
        std::int32_t result = NUV_DONE;
        std::vector<std::uint16_t> read;
        if (count) {
            result = host.BlockRead(address, *count, read);
        } else {
            std::uint16_t value = 0;
            result = host.SingleRead(address, value);
            read.assign(1, value);
        }
        const std::chrono::duration<double, std::milli> took = Clock::now() - begin;
        ++status.rounds;
        status.retries += host.Retries();
        if (result == NUV_DONE) {
            // Replaced on success only, so after a failed round the rows still show the last good
            // values and the status line carries the error.
            values = std::move(read);
            haveValues = true;
            status.roundTripsMs.push_back(took.count());
            status.lastError.clear();
        } else {
            ++status.failures;
            status.lastError = host.Reason();
            if (status.lastError.empty()) status.lastError = "result " + std::to_string(result);
        }

        std::vector<std::string> lines;
        if (haveValues) {
            lines = ValueRows(address, values, format);
        } else {
            // Until a first read succeeds, one placeholder row stands for each requested word.
            lines.assign(words, Describe(address, words) + "  (no value yet)");
        }
        lines.push_back(status.Line());
        // Moves the cursor up over the previous block, status line included. The first round has
        // nothing to go back over, and terminals take a count of 0 as 1.
        if (live && drawnLines > 0) std::printf("\x1b[%zuA", drawnLines);
        for (const std::string &line : lines) {
            // Erasing the line first keeps the tail of a longer old line from showing behind a
            // shorter new one.
            std::printf(live ? "\r\x1b[2K%s\n" : "%s\n", line.c_str());
        }
        // Output to a pipe or file is block buffered, so without this the rounds would show up
        // late and in bunches.
        std::fflush(stdout);
        drawnLines = lines.size();
        // Leaves before the sleep, or the last round would hold the port for one more interval.
        if (rounds != 0 && status.rounds >= rounds) break;
        stop.SleepUntil(next);
    }
    // Reached after a stop request as well as after the last round. A failed close is reported
    // ahead of any failed rounds.
    if (host.CloseCom() != NUV_DONE) {
        return Fail(arguments, kFailed, "port '" + settings.port + "' could not be closed");
    }
    // A single failed round decides the exit code, even when later rounds succeeded.
    if (status.failures > 0) {
        return Fail(arguments, kFailed,
                    std::to_string(status.failures) + " of " + std::to_string(status.rounds) +
                        " rounds failed: check the cable, the line settings and that the "
                        "controller runs");
    }
    return kDone;
}

}  // namespace vidid::cli
