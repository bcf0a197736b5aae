// SPDX-License-Identifier: MIT
// vidid-sim: a simulated controller on a new pty, for trying a host's setup
// without a controller. Prints the pty's path as its first line, then serves
// until SIGINT, SIGTERM or the end of its standard input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "sim/config.h"
#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/pacer.h"
#include "sim/pty_server.h"
#include "sim/text.h"

namespace {

using namespace vidid::sim;

constexpr const char *kUsage = R"(Usage: vidid-sim [OPTION]...
Serves a simulated S5 controller's programming port on a new pty. The first
line of output is the pty's path; it serves until SIGINT or SIGTERM, or until
standard input ends when that is not a terminal.

  --db N=ADDR          DB N (0 to 255) has its data word 0 at ADDR (repeatable)
  --memory FILE        DB table and memory presets from FILE (also --config):
                         "N=ADDR" lines and "ADDR: WORD WORD ..." lines, '#' comments
  --set ADDR=VALUE     store the word VALUE at ADDR (repeatable)
  --fault RULE         KIND:STEP:ACTION[:ARG[:TIMES]] (repeatable)
                         KIND    any, 1a (DB address query), 04 (read), 03 (write)
                         STEP    the reply step, numbered as the driver numbers them
                         ACTION  silent; wrong[:HEX] (those bytes, or the reply
                                 altered); short:K (first K bytes); dle:I (data
                                 byte I as DLE and another byte); delay:MS;
                                 slow:MS (one byte at a time, MS apart)
                         TIMES   only the first TIMES dialogues (0: all)
  --fail-first K       give no answer to the first K dialogues
  --fault-rate R       fault each reply with probability R (0 to 1)
  --seed S             seed of the random faults (default 1)
  --max-delay MS       random faults may also delay replies up to MS
  --pace BAUD          pace both directions as a line of BAUD: a byte arrives
                         when its last stop bit has crossed
  --line FORMAT        the paced line's character, as 8E2 (the default): data
                         bits 5 to 8, parity N, E, O, M or S, 1 or 2 stop bits
                       The paced line checks the settings the driver put on
                         the pty: at another speed, other stop bits or another
                         parity (a pty tells odd, mark and space from even,
                         not none from even, and keeps no data bits) each
                         character from the driver arrives damaged and is
                         dropped, so the controller stays silent (stderr says
                         why, once); at another speed the replies reach the
                         driver as other characters
  --latency MS         a USB serial adapter at the driver's end, latency timer
                         MS (1 to 255): the bytes for the driver are handed
                         over in batches, when the adapter's buffer is full or
                         MS have passed since the batch's first byte arrived
  --adapter-buffer N   that adapter's buffer, N bytes (default 62, an FTDI
                         chip's USB packet less its two status bytes)
  --log FILE           write the line traffic to FILE, one line a piece
  --link PATH          also create a symlink PATH to the pty
  --no-stdin           do not stop when standard input ends
  --help               show this and exit

SIGUSR1 prints the model's counters as one line, "counters opened=N
db-queries=N reads=N writes=N ... damaged=N" (damaged: characters dropped for
a driver set to another line), once the dialogue in progress has ended
(at most a second later: the driver's last acknowledgement counts); SIGUSR2 takes the controller off the line
(what comes is lost, nothing is answered) or puts it back, and prints
"off-line" or "on-line".

Numbers are decimal or 0x hex.
)";

int wakeWrite = -1;

extern "C" void OnSignal(int signal) {
    const int saved = errno;
    const auto which = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &which, 1);
    errno = saved;
}

[[noreturn]] void Fail(int code, const std::string &message) {
    std::fprintf(stderr, "vidid-sim: %s\n", message.c_str());
    std::exit(code);
}

[[noreturn]] void Usage(const std::string &message) {
    Fail(EX_USAGE, message + " (try --help)");
}

struct Options {
    PtyOptions pty;
    bool watchStdin = true;
    double faultRate = 0.0;
    std::uint32_t seed = 1;
    std::uint32_t maxDelayMs = 0;
    bool adapterBuffer = false;  // --adapter-buffer was given
};

std::uint32_t Number(std::string_view option, std::string_view text, std::uint32_t max) {
    std::uint32_t value = 0;
    if (!ParseNumber(text, max, value)) {
        Usage(std::string(option) + ": '" + std::string(text) + "' is not a number from 0 to " +
              std::to_string(max));
    }
    return value;
}

// The command line, one option at a time; "--name=value" and "--name value"
// alike.
class OptionCursor {
public:
    OptionCursor(int argc, char **argv) : argc_(argc), argv_(argv) {}

    bool Next() {
        if (++i_ >= argc_) return false;
        arg_ = argv_[i_];
        hasValue_ = false;
        if (const std::size_t equals = arg_.find('=');
            arg_.starts_with("--") && equals != arg_.npos) {
            value_ = arg_.substr(equals + 1);
            arg_ = arg_.substr(0, equals);
            hasValue_ = true;
        }
        return true;
    }
    std::string_view arg() const { return arg_; }
    std::string_view raw() const { return argv_[i_]; }
    void Flag() const {
        if (hasValue_) Usage(std::string(arg_) + " takes no value");
    }
    std::string_view Value() {
        if (hasValue_) return value_;
        if (i_ + 1 >= argc_) Usage(std::string(arg_) + " needs a value");
        return argv_[++i_];
    }

private:
    int argc_;
    char **argv_;
    int i_ = 0;
    std::string_view arg_;
    std::string_view value_;
    bool hasValue_ = false;
};

// The controller's memory, blocks and faults; false when arg is none of them.
bool TakeControllerOption(OptionCursor &cursor, Controller &controller) {
    const std::string_view arg = cursor.arg();
    std::string error;
    if (arg == "--db") {
        std::uint8_t db = 0;
        std::uint16_t start = 0;
        if (!ParseDbAssignment(cursor.Value(), db, start, error)) Usage("--db: " + error);
        controller.DefineDb(db, start);
    } else if (arg == "--memory" || arg == "--config") {
        const std::string path(cursor.Value());
        std::string text;
        if (!ReadTextFile(path, text, error)) Fail(EX_NOINPUT, error);
        ControllerSetup setup;
        if (!ParseSetup(text, path, setup, error)) Fail(EX_DATAERR, error);
        ApplySetup(setup, controller);
    } else if (arg == "--set") {
        std::uint16_t address = 0;
        std::uint16_t word = 0;
        if (!ParseWordAssignment(cursor.Value(), address, word, error)) Usage("--set: " + error);
        controller.SetWord(address, word);
    } else if (arg == "--fault") {
        Fault fault;
        if (!ParseFault(cursor.Value(), fault, error)) Usage(error);
        controller.faults().Add(fault);
    } else if (arg == "--fail-first") {
        controller.faults().FailFirst(Number(arg, cursor.Value(), 0xFFFFFFFFU));
    } else {
        return false;
    }
    return true;
}

double FaultRate(std::string_view value) {
    const std::string text(value);
    char *end = nullptr;
    errno = 0;
    const double rate = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !(rate >= 0.0) || rate > 1.0) {
        Usage("--fault-rate: '" + text + "' is not a number from 0 to 1");
    }
    return rate;
}

// The random faults, the line and the program; false when arg is none of them.
bool TakeServerOption(OptionCursor &cursor, Options &options) {
    const std::string_view arg = cursor.arg();
    std::string error;
    if (arg == "--fault-rate") {
        options.faultRate = FaultRate(cursor.Value());
    } else if (arg == "--seed") {
        options.seed = Number(arg, cursor.Value(), 0xFFFFFFFFU);
    } else if (arg == "--max-delay") {
        options.maxDelayMs = Number(arg, cursor.Value(), 3600000);
    } else if (arg == "--pace") {
        options.pty.paceBaud = Number(arg, cursor.Value(), 4000000);
        if (options.pty.paceBaud == 0) Usage("--pace: the baud rate must not be 0");
    } else if (arg == "--latency") {
        options.pty.adapter.latencyNs = std::uint64_t{Number(arg, cursor.Value(), 255)} * 1000000U;
        if (options.pty.adapter.latencyNs == 0) Usage("--latency: the timer must not be 0");
    } else if (arg == "--adapter-buffer") {
        options.pty.adapter.bufferBytes = Number(arg, cursor.Value(), 4096);
        if (options.pty.adapter.bufferBytes == 0) Usage("--adapter-buffer: it must hold a byte");
        options.adapterBuffer = true;
    } else if (arg == "--line") {
        if (!ParseLineFormat(cursor.Value(), options.pty.line, error)) Usage("--line: " + error);
    } else if (arg == "--log") {
        options.pty.logPath = cursor.Value();
    } else if (arg == "--link") {
        options.pty.linkPath = cursor.Value();
    } else if (arg == "--no-stdin") {
        cursor.Flag();
        options.watchStdin = false;
    } else {
        return false;
    }
    return true;
}

Options Parse(int argc, char **argv, Controller &controller) {
    Options options;
    OptionCursor cursor(argc, argv);
    while (cursor.Next()) {
        if (cursor.arg() == "--help") {
            cursor.Flag();
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (!TakeControllerOption(cursor, controller) && !TakeServerOption(cursor, options)) {
            Usage("unknown option '" + std::string(cursor.raw()) + "'");
        }
    }
    if (options.adapterBuffer && options.pty.adapter.latencyNs == 0) {
        Usage("--adapter-buffer: no adapter without --latency");
    }
    if (options.faultRate > 0.0) {
        controller.faults().SetRandom(options.faultRate, options.seed, options.maxDelayMs);
    }
    return options;
}

void PrintCounters(const Counters &c) {
    std::printf("counters opened=%u db-queries=%u reads=%u writes=%u stored=%u abandoned=%u "
                "unknown-dbs=%u breaks=%u damaged=%u\n",
                c.opened, c.dbQueries, c.reads, c.writes, c.writesStored, c.abandoned,
                c.unknownDbs, c.breaks, c.damaged);
    std::fflush(stdout);
}

// A signal came: false when it asks the simulator to stop.
bool OnWake(int fd, PtyServer &server) {
    char which = 0;
    if (read(fd, &which, 1) != 1) return errno == EINTR || errno == EAGAIN;
    if (which == SIGUSR1) {
        // A driver has its answer before its closing acknowledgement crosses the line.
        for (int waited = 0; waited < 1000; ++waited) {
            if (!server.WithController([](Controller &c) { return c.InDialogue(); })) break;
            usleep(1000);
        }
        PrintCounters(server.WithController([](Controller &c) { return c.counters(); }));
        return true;
    }
    if (which == SIGUSR2) {
        const bool off = server.WithController([](Controller &c) {
            c.SetOffLine(!c.OffLine());
            return c.OffLine();
        });
        std::printf("%s\n", off ? "off-line" : "on-line");
        std::fflush(stdout);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    Controller controller;
    Options options = Parse(argc, argv, controller);

    int wake[2];
    if (pipe(wake) != 0) Fail(EX_OSERR, "cannot create a pipe");
    fcntl(wake[0], F_SETFD, FD_CLOEXEC);
    fcntl(wake[1], F_SETFD, FD_CLOEXEC);
    wakeWrite = wake[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaction(signal, &action, nullptr);
    }

    options.pty.note = [](const std::string &note) {
        std::fprintf(stderr, "vidid-sim: %s\n", note.c_str());
    };
    PtyServer server(std::move(controller), options.pty);
    std::string error;
    if (!server.Start(error)) Fail(EX_OSERR, error);
    std::printf("%s\n", server.SlavePath().c_str());
    std::fflush(stdout);

    // A terminal on stdin is someone typing: only a pipe or file ends the run.
    const bool watchStdin = options.watchStdin && isatty(STDIN_FILENO) == 0;
    for (;;) {
        pollfd fds[2] = {{wake[0], POLLIN, 0}, {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0 && !OnWake(wake[0], server)) break;
        if (fds[1].revents != 0) {
            char buffer[512];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                // Started in the background or from a script, it would seem to die for nothing.
                std::fprintf(stderr, "vidid-sim: standard input ended, so the simulator stops "
                                     "(--no-stdin keeps it running)\n");
                break;
            }
        }
    }
    server.Stop();
    return 0;
}
