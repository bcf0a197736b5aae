// SPDX-License-Identifier: MIT
// vidid serve: its row of the table (the gateway runs on Linux, serve_posix.cpp).
#include "app/options.h"
#include "commands/commands.h"

namespace vidid::cli {
namespace {

const std::vector<OptionKind> kServeOptions = {
    {"--config", true, "FILE",
     "serve the lines of a plant file (docs/plant.md), each\n"
     "with its own thread and reached by its unit_id; the\n"
     "file names each line's port, settings and rules, so\n"
     "--port, the line options, --unit, --max-age,\n"
     "--read-only and --write-db are not given with it"},
    {"--listen", true, "ADDR:PORT",
     "where to listen (default 127.0.0.1:1502; [::1]:1502\n"
     "for IPv6, 0.0.0.0:502 for every interface; port 0:\n"
     "any free one)"},
    {"--unit", true, "N",
     "the line's unit id N (0 to 255); other ids get 0A, and\n"
     "0 and 255 reach the line too (default: every id does)"},
    {"--max-age", true, "TIME",
     "answer a read from the gateway's copy when all its\n"
     "registers were read less than TIME ago (250ms, 2s;\n"
     "default 0: never)"},
    {"--max-clients", true, "N",
     "connections at once (1 to 256, default 32); one more\n"
     "takes the slot of the one idle the longest, or is closed\n"
     "when each has a request under way"},
    {"--idle-timeout", true, "TIME",
     "close a connection that sent nothing for TIME (30s,\n"
     "5min; a bare number counts seconds; default 60s; 0:\n"
     "never)"},
    {"--read-only", false, "", "refuse every write (exception 01)"},
    {"--write-db", true, "LIST", "allow writes only to these DBs (5,10-12); others get 01"},
    {"--metrics", true, "ADDR:PORT",
     "serve /metrics (Prometheus) and /health over HTTP\n"
     "there (a bare port: on 127.0.0.1; default: off)"},
    {"--summary", true, "S",
     "a summary line every S seconds (default 60; 0: at the\n"
     "end only)"},
};

}  // namespace

const Command &ServeCommand() {
    static const Command command = {
        "serve", "serve the controller's DBs to Modbus TCP clients",
        "Usage: vidid serve --port P [--listen ADDR:PORT] [OPTION]...\n"
        "       vidid serve --config FILE [--listen ADDR:PORT] [OPTION]...\n"
        "A Modbus TCP gateway: serves the controller on port P to many clients at once,\n"
        "one request on the line at a time, in the order they came. Holding register\n"
        "= DB number x 256 + data word number: register 1283 is DB 5 word 3.\n"
        "Functions: 3 and 4 read up to 125 registers (one BlockRead per DB the range\n"
        "touches); 6 writes one, 16 writes several (one SingleWrite each, in order, up\n"
        "to the first failure); 22 (mask write) sets or clears the bits its AND mask\n"
        "leaves 0, one bit write each. 43/14 reads the device identification.\n"
        "Exceptions: 01 a function it lacks, or a write refused by --read-only or\n"
        "--write-db; 02 a DB the controller does not have; 0A the port is not open or\n"
        "was lost, or a unit id other than --unit, 0 and 255; 0B the controller did\n"
        "not answer.\n"
        "With --config, one gateway serves every line of the plant file, each on its\n"
        "own thread, so that a silent line delays no other; the unit id chooses the\n"
        "line, and with several lines 0 and 255 reach none of them (0A). Each line's\n"
        "scan classes read its tags; a file with an [mqtt] table also publishes them to\n"
        "a broker as a Sparkplug B edge node (docs/mqtt.md).\n"
        "After 3 failed operations in a row the port is closed and reopened with a\n"
        "growing pause. One line on stderr per change of state, and a summary.\n"
        "Modbus TCP has no authentication: it listens on 127.0.0.1 unless told otherwise.\n"
        "SIGTERM, Ctrl-C or SIGHUP stops it: waiting requests get 0A, the one on the\n"
        "line finishes, then the connections and the port close; exit status 0.\n"
        "With --config, function 4 answers the input registers of a line's tags that\n"
        "give input_register (docs/plant.md): a tag's value in its unit, as float32\n"
        "(high word first), int16, uint16, int32 or uint32; 02 for a register no tag\n"
        "claims or half of a value. A line none of whose tags gives one keeps the raw\n"
        "map on function 4.\n"
        "Linux only. See docs/gateway.md.\n",
        Join(Join(kServeOptions, kLineOptions), kDriverOptions), RunServe};
    return command;
}

}  // namespace vidid::cli
