// SPDX-License-Identifier: MIT
// Counterparts on the line for the controller dialogues, in virtual time:
// a scripted controller that answers an exact list of exchanges, the scripts
// of the three well-behaved dialogues to build it from, and the adapter that
// puts the controller model on a test-platform device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "sim/controller.h"
#include "sim/pacer.h"
#include "support/test_platform.h"

namespace vidid::testing {

using Bytes = std::vector<std::uint8_t>;

// The driver sends question; answer arrives delayMs later.
struct Exchange {
    Bytes question;
    Bytes answer;
    std::uint32_t delayMs = 0;
};
using Script = std::vector<Exchange>;

// Answers each question of the script once the driver has written exactly
// its bytes. A write that leaves the script is a test failure, except after
// the script's end when silentAfter is set (a controller that stops talking).
class ScriptedController : public Peer {
public:
    explicit ScriptedController(Script script, bool silentAfter = false);
    void OnWrite(Device &device, const std::uint8_t *bytes, std::uint32_t count) override;
    bool Done() const { return next_ == script_.size(); }

private:
    Script script_;
    bool silentAfter_;
    std::size_t next_ = 0;
    Bytes pending_;
    bool lost_ = false;
};

// Bytes as they travel inside a data field: every DLE doubled.
Bytes Doubled(const Bytes &payload);
Bytes Concat(std::initializer_list<Bytes> pieces);

// The dialogues as a controller that holds the DB at start and the words
// asked for answers them.
Script DbQuery(std::uint8_t db, std::uint16_t start);
Script MemoryRead(std::uint16_t from, const std::vector<std::uint16_t> &words);
Script WordWrite(std::uint16_t address, std::uint16_t value);
// The DB address reply's data frame as it travels (doubled body, DLE ETX).
Bytes DbFrame(std::uint8_t db, std::uint16_t start);
// The memory reply's data frame as it travels.
Bytes MemoryFrame(const std::vector<std::uint16_t> &words);
Script Join(std::initializer_list<Script> scripts);

// Every byte the questions of a script put on the line.
Bytes Questions(const Script &script);
// The script up to exchange `exchange` (1-based), whose answer is replaced.
Script CutAt(Script script, std::size_t exchange, Bytes answer);

// A controller's port: its speed and its characters' format.
struct PortLine {
    std::uint32_t baud = 9600;
    sim::LineFormat format;  // 8E2
};

// The controller model on the line: the driver's writes reach it at the
// virtual time they happen, its answers arrive when their delays say, and a
// break (seen when the driver clears it) abandons its dialogue. With a line of
// its own, what the driver writes while its line configuration differs in any
// field reaches the model as damaged characters, which it drops unanswered.
class SimPeer : public Peer {
public:
    void OnWrite(Device &device, const std::uint8_t *bytes, std::uint32_t count) override;
    void OnBreak(Device &device, std::uint32_t milliseconds) override;

    sim::Controller controller;
    std::optional<PortLine> line;  // none: it reads whatever line the driver set
};

// The calls that frame the attempts of a read or write, in order: purges
// ("ClearErrors n"), breaks with their sleep, and "STX" for the opening byte
// of every dialogue.
std::vector<std::string> AttemptTrace();
// Index of the first (or last) event whose text starts with prefix; -1 if none.
long FirstEvent(const std::string &prefix);
long LastEvent(const std::string &prefix);

// A channel whose port is open on a fresh test device with the given total
// read time-out, as ColdStart leaves it.
struct OpenChannel {
    explicit OpenChannel(std::uint32_t readTimeoutMs = 40, const char *name = "COM1");
    // Puts a scripted controller on the line; silentAfter as for ScriptedController.
    ScriptedController &Answer(Script script, bool silentAfter = false);
    // Puts the controller model on the line.
    SimPeer &Simulate();

    Device *device;
    ChannelContext context{};

    std::unique_ptr<ScriptedController> controller;
    std::unique_ptr<SimPeer> sim;
};

}  // namespace vidid::testing
