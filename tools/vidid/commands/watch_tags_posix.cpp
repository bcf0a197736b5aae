// SPDX-License-Identifier: MIT
// vidid watch --config: each line reads its tags every interval on a thread
// of its own, so that a silent line never delays another, and hands each
// round to this thread, which shows it: a live table on a terminal, rows or
// records appended everywhere else (with --changes only what is news, by
// each tag's deadband).
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "app/options.h"
#include "app/session.h"
#include "app/tags.h"
#include "commands/commands.h"
#include "os/stop_signal.h"
#include "output/live.h"
#include "output/rows.h"
#include "plant/rows.h"

namespace vidid::cli {
namespace {

using Clock = std::chrono::steady_clock;
using plant::TagReading;

constexpr std::uint64_t kMaxIntervalMs = 3600U * 1000U;
// How often this thread looks at Ctrl-C while no round comes.
constexpr std::chrono::milliseconds kStopLook{100};

struct LineRound {
    std::size_t line = 0;  // in session.lines
    std::uint32_t round = 0;
    std::vector<std::pair<std::size_t, TagReading>> readings;  // tag, reading
};

// The rounds the line threads hand over, and the stop they are told.
class Board {
public:
    void Post(LineRound round) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            rounds_.push_back(std::move(round));
        }
        changed_.notify_all();
    }
    void Finished() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++finished_;
        }
        changed_.notify_all();
    }
    // The rounds posted, after waiting up to `wait` for one; none once every line has finished.
    std::vector<LineRound> Take(std::chrono::milliseconds wait, std::size_t lines, bool &done) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, wait, [&] { return !rounds_.empty() || finished_ == lines; });
        std::vector<LineRound> taken(std::make_move_iterator(rounds_.begin()),
                                     std::make_move_iterator(rounds_.end()));
        rounds_.clear();
        done = finished_ == lines;
        return taken;
    }
    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }
    bool Stopped() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }
    // Sleeps until the time, or less when a stop comes.
    void SleepUntil(Clock::time_point until) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_until(lock, until, [&] { return stopped_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<LineRound> rounds_;
    std::size_t finished_ = 0;
    bool stopped_ = false;
};

struct Pace {
    std::uint64_t intervalMs = 1000;
    std::uint32_t rounds = 0;  // 0: until a stop
};

// One line's rounds until they are done or a stop comes; a port that does
// not open is tried again each round, and says why the first time.
void RunLine(const Arguments &arguments, const TagSession &session, const PlantLine &line,
             std::size_t index, Pace pace, Board &board, bool &closeFailed) {
    // Ctrl-C and SIGTERM are the main thread's to take.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const plant::Line &settings = session.plant.lines[line.line];
    bool open = false;
    bool said = false;
    for (std::uint32_t round = 1; !board.Stopped() && (pace.rounds == 0 || round <= pace.rounds);
         ++round) {
        const Clock::time_point next = Clock::now() + std::chrono::milliseconds(pace.intervalMs);
        LineRound out{index, round, {}};
        if (!open) {
            const std::optional<TagReading> failed = OpenLine(arguments, settings, *line.host, !said);
            said = said || failed;
            open = !failed;
            if (failed) {
                for (const std::size_t tag : line.tags) out.readings.emplace_back(tag, *failed);
            }
        }
        for (std::size_t i = 0; open && i < line.tags.size(); ++i) {
            // A stop between two reads ends the round unshown.
            if (i > 0 && board.Stopped()) break;
            out.readings.emplace_back(line.tags[i], plant::ReadTag(*line.host, session.plant.tags[line.tags[i]]));
        }
        if (out.readings.size() != line.tags.size()) break;
        board.Post(std::move(out));
        if (pace.rounds != 0 && round >= pace.rounds) break;
        board.SleepUntil(next);
    }
    closeFailed = open && !CloseLine(arguments, settings, *line.host);
    board.Finished();
}

struct LineTally {
    std::uint32_t rounds = 0;
    std::uint32_t failures = 0;  // rounds with a bad tag
    std::string lastWhy;         // of the last round's last bad tag, "" when it was good
    std::string failedWhy;       // the same of the last round that failed
    std::string lastReason;
    std::string_view lastAdvice;
};

// How the rounds are shown: a table redrawn in place, rows appended, or
// records for a script.
class TagView {
public:
    TagView(const Arguments &arguments, const TagSession &session)
        : session_(session),
          shown_(WatchOutputOf(arguments)),
          table_(shown_.inPlace),
          printer_(shown_.output.format),
          nameColumns_(plant::NameColumns(session.plant, session.tags)),
          last_(session.plant.tags.size()),
          lastGood_(session.plant.tags.size()) {
        for (const plant::Tag &tag : session.plant.tags) reporters_.emplace_back(tag.deadband);
    }

    void Show(const LineRound &round, const std::vector<LineTally> &tallies) {
        std::vector<std::size_t> news;
        for (const auto &[tag, reading] : round.readings) {
            last_[tag] = reading;
            if (reading.value) lastGood_[tag] = reading;
            if (reporters_[tag].Report(reading) || !shown_.changes) news.push_back(tag);
        }
        if (shown_.inPlace) {
            table_.Show(Table(tallies));
            return;
        }
        const plant::Line &line = session_.plant.lines[session_.lines[round.line].line];
        std::vector<plant::TagCells> cells;
        for (const std::size_t tag : news) {
            const plant::Tag &t = session_.plant.tags[tag];
            if (shown_.output.format == OutputFormat::Text) {
                cells.push_back(plant::Cells(t, *last_[tag], shown_.timestamps));
                continue;
            }
            Record record = plant::TagRecord(t, line, *last_[tag], shown_.timestamps);
            record.insert(record.begin() + (shown_.timestamps ? 1 : 0), Field::Number("round", round.round));
            printer_.Print(record);
        }
        if (!cells.empty()) {
            for (const std::string &row : plant::Rows(cells, nameColumns_)) {
                std::printf("%s\n", row.c_str());
            }
            std::fflush(stdout);
        }
    }

    bool text() const { return shown_.output.format == OutputFormat::Text; }

private:
    // Every tag's last reading (with its last good value when it is bad), then a line a line.
    std::vector<std::string> Table(const std::vector<LineTally> &tallies) const {
        std::vector<plant::TagCells> cells;
        for (const std::size_t tag : session_.tags) {
            const plant::Tag &t = session_.plant.tags[tag];
            if (!last_[tag]) {
                cells.push_back({{}, t.name, "-", "(no reading yet)"});
                continue;
            }
            cells.push_back(plant::Cells(t, *last_[tag], shown_.timestamps,
                                         lastGood_[tag] ? &*lastGood_[tag] : nullptr));
        }
        std::vector<std::string> lines = plant::Rows(cells);
        for (std::size_t i = 0; i < tallies.size(); ++i) {
            lines.push_back("line " + session_.plant.lines[session_.lines[i].line].name + ": rounds " +
                            std::to_string(tallies[i].rounds) + "  failed " +
                            std::to_string(tallies[i].failures) +
                            (tallies[i].lastWhy.empty() ? "" : "  last failed: " + tallies[i].lastWhy));
        }
        return lines;
    }

    const TagSession &session_;
    WatchOutput shown_;
    LiveLines table_;
    RecordPrinter printer_;
    std::size_t nameColumns_;
    std::vector<std::optional<TagReading>> last_;
    std::vector<std::optional<TagReading>> lastGood_;
    std::vector<plant::Reporter> reporters_;
};

void Tally(const LineRound &round, LineTally &tally) {
    ++tally.rounds;
    const auto bad = std::find_if(round.readings.rbegin(), round.readings.rend(),
                                  [](const auto &r) { return r.second.quality != plant::Quality::kGood; });
    if (bad == round.readings.rend()) {
        tally.lastWhy.clear();
        return;
    }
    ++tally.failures;
    tally.lastWhy = bad->second.why;
    tally.failedWhy = bad->second.why;
    tally.lastReason = bad->second.reason;
    tally.lastAdvice = bad->second.advice;
}

// Shows the rounds as they come until every line is done; a stop is handed on.
std::vector<LineTally> ShowRounds(const TagSession &session, TagView &view, Board &board,
                                  const StopSignal &stop) {
    std::vector<LineTally> tallies(session.lines.size());
    for (bool done = false; !done;) {
        for (const LineRound &round : board.Take(kStopLook, session.lines.size(), done)) {
            Tally(round, tallies[round.line]);
            view.Show(round, tallies);
        }
        if (stop.Requested()) board.Stop();
    }
    return tallies;
}

int Finish(const Arguments &arguments, const TagSession &session,
           const std::vector<LineTally> &tallies, bool text, bool stopped) {
    int status = kDone;
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        const LineTally &tally = tallies[i];
        const std::string name = "line " + session.plant.lines[session.lines[i].line].name;
        if (!Quiet()) {
            std::FILE *out = text ? stdout : stderr;
            std::fprintf(out, "%s: %s %u %s, %u failed\n", name.c_str(), stopped ? "stopped after" : "watched",
                         static_cast<unsigned>(tally.rounds), tally.rounds == 1 ? "round" : "rounds",
                         static_cast<unsigned>(tally.failures));
            std::fflush(out);
        }
        if (tally.failures == 0) continue;
        status = kFailed;
        Fail(arguments, kFailed,
             FailureText(name + ": " + std::to_string(tally.failures) + " of " +
                             std::to_string(tally.rounds) + " rounds failed, the last with " +
                             tally.failedWhy,
                         tally.lastReason, tally.lastAdvice));
    }
    return status;
}

}  // namespace

int WatchTags(const Arguments &arguments) {
    const Pace pace{Duration(arguments, "--interval", 1, 0, kMaxIntervalMs, 1000),
                    Unsigned(arguments, "--rounds", 0, UINT32_MAX, 0)};
    TagSession session;
    if (const std::optional<int> failed = PrepareTags(arguments, arguments.positional, session)) return *failed;
    TagView view(arguments, session);
    StopSignal stop;
    Board board;
    std::vector<char> closeFailed(session.lines.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < session.lines.size(); ++i) {
        threads.emplace_back([&, i] {
            bool failed = false;
            RunLine(arguments, session, session.lines[i], i, pace, board, failed);
            closeFailed[i] = failed ? 1 : 0;
        });
    }
    const std::vector<LineTally> tallies = ShowRounds(session, view, board, stop);
    for (std::thread &thread : threads) thread.join();
    const int status = Finish(arguments, session, tallies, view.text(), stop.Requested());
    if (stop.Requested()) return stop.ExitStatus();
    if (std::any_of(closeFailed.begin(), closeFailed.end(), [](char c) { return c != 0; })) return kFailed;
    return status;
}

}  // namespace vidid::cli
