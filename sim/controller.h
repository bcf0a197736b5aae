// SPDX-License-Identifier: MIT
// A simulated S5 controller as seen through its programming port: 64 KiB of
// memory, a table of data blocks and the controller's side of the DB address
// query (0x1A), the memory read (0x04) and the write (0x03).
//
// The model is passive: it runs only inside Receive and Break, at the time the
// caller gives, so it serves virtual time (tests) and real time (a pty) alike.
//
// How it answers what the driver does not do by the book:
// - Bytes that arrive while no dialogue runs are ignored until an STX.
// - An STX where a control byte is expected abandons the dialogue and opens a
//   new one; a byte that fits no step abandons it and waits for an STX. Inside
//   the request's data field an STX is data, so after a dialogue broken off
//   between the driver's acknowledgement and its request, the STX of each next
//   opening is taken as a request byte until the request is full: up to four
//   openings go unanswered. A line break clears this at once.
// - An unknown function code gets no answer; the dialogue is dropped.
// - A DB that does not exist (or a request for another kind of block) is
//   answered with a data frame whose byte 5 is 00 instead of 41, which the
//   driver refuses.
// - A memory read names its first and last byte address. The run is
//   (last - first + 1) modulo 64 KiB bytes, wrapping at the top of memory, so a
//   last address just below the first is an empty run; an odd run is sent byte
//   for byte. A run longer than kMaxRunBytes (a reversed range, in practice) is
//   not acknowledged: no DLE ACK STX follows the request.
// - A reply that fault injection silences drops the dialogue, as a controller
//   that does not answer would; other faults leave it running.
// - The write stores its word when the driver acknowledges the DLE ACK STX,
//   just before the DC2 DLE ETX; a write repeated after a lost reply stores it
//   again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/dialogues.h"
#include "sim/faults.h"

namespace vidid::sim {

// delayMs: after the previous emission of the same call, or after the input for the first.
struct Emission {
    std::uint32_t delayMs;
    std::vector<std::uint8_t> bytes;
};

struct LineRecord {
    std::uint64_t timeMs;
    bool fromDriver;
    std::uint8_t byte;
};

struct Counters {
    std::uint32_t opened = 0;     // dialogues opened by an STX
    std::uint32_t dbQueries = 0;  // completed, per kind
    std::uint32_t reads = 0;
    std::uint32_t writes = 0;
    std::uint32_t writesStored = 0;
    std::uint32_t abandoned = 0;  // broken off by a new STX, a byte out of place or a break
    std::uint32_t unknownFunctions = 0;
    std::uint32_t unknownDbs = 0;
    std::uint32_t refusedRuns = 0;
    std::uint32_t breaks = 0;
    std::uint32_t damaged = 0;  // characters dropped for a parity or framing error
};

// Bytes 7 to 12 of the DB address query's data frame: the driver does not look
// at them. Not zero, so that a counterpart that does shows up.
inline constexpr std::array<std::uint8_t, 6> kDbFrameTail = {0x00, 0x00, 0xAA, 0x55, 0x00, 0x00};
inline constexpr std::size_t kMaxRunBytes = 1024;

class Controller {
public:
    Controller();

    void DefineDb(std::uint8_t db, std::uint16_t start);
    void RemoveDb(std::uint8_t db);
    std::optional<std::uint16_t> DbStart(std::uint8_t db) const;

    // High byte first in memory; a word at 0xFFFF ends at address 0.
    std::uint16_t Word(std::uint16_t address) const;
    void SetWord(std::uint16_t address, std::uint16_t value);

    // Feeds bytes the driver sent at time nowMs; appends the controller's answers to out.
    void Receive(const std::uint8_t *bytes, std::size_t count, std::uint64_t nowMs,
                 std::vector<Emission> &out);
    void Receive(std::span<const std::uint8_t> bytes, std::uint64_t nowMs,
                 std::vector<Emission> &out) {
        Receive(bytes.data(), bytes.size(), nowMs, out);
    }
    void Break(std::uint64_t nowMs);  // a line break: abandon the dialogue
    // Characters that came with a parity or framing error, as from a driver set
    // to another line: the receiver drops them, so they never reach a dialogue.
    void Damaged(std::size_t count);
    // Off the line, as with its cable pulled: what the driver sends is lost and
    // nothing is answered. Back on, it waits for the next STX.
    void SetOffLine(bool off);
    bool OffLine() const { return offLine_; }

    Faults &faults() { return faults_; }
    const std::vector<LineRecord> &line() const { return line_; }  // {timeMs, fromDriver, byte}
    void ClearLine() { line_.clear(); }

    const Counters &counters() const { return counters_; }
    std::uint32_t Completed(Kind kind) const;
    bool InDialogue() const { return opened_; }

private:
    void Take(std::uint8_t byte, std::vector<Emission> &out, std::uint64_t &lastEmitMs);
    bool TakeRequestByte(std::uint8_t byte);
    void CompleteStep(const Step &step, std::vector<Emission> &out, std::uint64_t &lastEmitMs);
    bool RunAction(Action action);
    bool Answer(const Step &step, std::vector<Emission> &out, std::uint64_t &lastEmitMs);
    std::vector<std::uint8_t> DataField() const;
    void Abandon();
    void Reset();
    std::span<const Step> Steps() const;

    std::array<std::uint8_t, 65536> memory_{};
    std::array<std::optional<std::uint16_t>, 256> dbs_{};
    Faults faults_;
    std::vector<LineRecord> line_;
    Counters counters_;

    bool offLine_ = false;

    // The dialogue in progress.
    bool opened_ = false;
    const Dialogue *dialogue_ = nullptr;  // null until the function code
    bool opening_ = true;                 // still in the steps common to all dialogues
    std::size_t step_ = 0;                // index into Steps()
    std::size_t expected_ = 0;            // tokens of the step's expectation already seen
    std::array<std::uint8_t, 4> request_{};
    std::size_t requestLength_ = 0;
    bool dlePending_ = false;  // a DLE of the request waits for its partner
};

}  // namespace vidid::sim
