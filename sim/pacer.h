// SPDX-License-Identifier: MIT
// The serial line between the driver and the simulated controller, as the
// paced pty models it. Each direction carries one character at a time: a byte
// starts when it is written or when the byte before it in that direction has
// crossed, whichever is later, and reaches the far end only when its last stop
// bit has crossed. A USB serial adapter may sit at the driver's end (Adapter).
// No I/O and no clock of its own: the caller gives the times, in nanoseconds
// on any monotonic scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vidid::sim {

// A character's frame: start bit, data bits, parity bit unless 'N', stop bits.
struct LineFormat {
    std::uint8_t dataBits = 8;
    char parity = 'E';  // N, E, O, M or S
    std::uint8_t stopBits = 2;

    std::uint32_t Bits() const {
        return 1U + dataBits + (parity == 'N' ? 0U : 1U) + stopBits;
    }
};

// "8E2", "7o1": data bits 5 to 8, parity N/E/O/M/S, 1 or 2 stop bits.
bool ParseLineFormat(std::string_view text, LineFormat &format, std::string &error);
std::string FormatName(const LineFormat &format);  // "8E2"

// Line time of one character, rounded up to whole nanoseconds; 0 for baud 0
// (no pacing: every byte arrives the moment it is written).
std::uint64_t CharacterNs(std::uint32_t baud, const LineFormat &format);

// The payload of one 64-byte USB packet of FTDI's full-speed chips, whose
// first two bytes carry the modem status.
constexpr std::uint32_t kFtdiBufferBytes = 62;

// A USB serial adapter at the driver's end of the line. It holds what it
// receives from the line and hands it to the driver in batches: a batch goes
// when it fills the buffer, or when the latency timer has run out since the
// batch's first byte arrived, whichever is first (a byte arriving as the timer
// runs out still goes with it). Bytes from the driver pass without delay.
struct Adapter {
    std::uint64_t latencyNs = 0;  // 0: no adapter, each byte is handed over as it arrives
    std::uint32_t bufferBytes = kFtdiBufferBytes;  // at least 1
};

class PacedLine {
public:
    explicit PacedLine(std::uint64_t characterNs, Adapter adapter = {})
        : characterNs_(characterNs), adapter_(adapter) {
        if (adapter_.bufferBytes == 0) adapter_.bufferBytes = 1;
    }

    // Bytes the driver wrote, first seen at writtenNs.
    void FromDriver(std::span<const std::uint8_t> bytes, std::uint64_t writtenNs);
    // The next driver byte that has reached the controller by nowNs, with the
    // time it did; false when none has.
    bool NextForController(std::uint64_t nowNs, std::uint8_t &byte, std::uint64_t &deliveredNs);

    // When the next driver byte reaches the controller; UINT64_MAX for none.
    std::uint64_t NextForControllerNs() const;

    // A piece the controller has ready to send at readyNs; returns when its last
    // byte will have crossed the line (an adapter may hold it longer).
    std::uint64_t FromController(std::vector<std::uint8_t> bytes, std::uint64_t readyNs);

    struct Due {
        std::span<const std::uint8_t> bytes;  // for the driver by now, not yet handed over
        std::span<const std::uint8_t> piece;  // the whole piece they belong to
        bool first = false;                   // nothing of the piece was handed over yet
    };
    // What of the oldest piece has reached the driver by nowNs.
    Due DueForDriver(std::uint64_t nowNs) const;
    // The first count bytes of DueForDriver were handed over.
    void HandedOver(std::size_t count);
    // The oldest piece is given up (the pty refused it).
    void DropForDriver();
    // When the next controller byte is for the driver; UINT64_MAX for none.
    std::uint64_t NextForDriverNs() const;

private:
    struct Arrival {
        std::uint64_t dueNs;
        std::uint8_t byte;
    };
    // Bytes toward the driver are numbered in the order they cross, over all
    // pieces: an adapter's batch may hold the end of one piece and the start
    // of the next.
    struct Piece {
        std::uint64_t first;  // the number of its first byte
        std::vector<std::uint8_t> bytes;
        std::size_t handed = 0;
    };
    struct Batch {
        std::uint64_t firstNs;  // its first byte arrived
        std::uint64_t dueNs;    // it is handed over
        std::uint64_t end;      // one past the number of its last byte
        std::uint32_t count;
    };
    void Arrived(std::uint64_t arrivedNs);
    std::uint64_t ForDriverBy(std::uint64_t nowNs) const;
    void Forget();

    std::uint64_t characterNs_;
    Adapter adapter_;
    std::deque<Arrival> toController_;
    std::deque<Piece> toDriver_;
    std::deque<Batch> batches_;  // the last one stays, whether handed over or not
    std::uint64_t toControllerFreeNs_ = 0;  // the last byte queued that way has crossed
    std::uint64_t toDriverFreeNs_ = 0;
    std::uint64_t queued_ = 0;  // bytes ever queued toward the driver
    std::uint64_t handed_ = 0;  // of them handed over or dropped
};

}  // namespace vidid::sim
