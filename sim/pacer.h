// The serial line between the driver and the simulated controller, as the
// paced pty models it. Each direction carries one character at a time: a byte
// starts when it is written or when the byte before it in that direction has
// crossed, whichever is later, and reaches the far end only when its last stop
// bit has crossed. No I/O and no clock of its own: the caller gives the times,
// in nanoseconds on any monotonic scale.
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

class PacedLine {
public:
    explicit PacedLine(std::uint64_t characterNs) : characterNs_(characterNs) {}

    // Bytes the driver wrote, first seen at writtenNs.
    void FromDriver(std::span<const std::uint8_t> bytes, std::uint64_t writtenNs);
    // The next driver byte that has reached the controller by nowNs, with the
    // time it did; false when none has.
    bool NextForController(std::uint64_t nowNs, std::uint8_t &byte, std::uint64_t &deliveredNs);

    // When the next driver byte reaches the controller; UINT64_MAX for none.
    std::uint64_t NextForControllerNs() const;

    // A piece the controller has ready to send at readyNs; returns when its last
    // byte will have reached the driver.
    std::uint64_t FromController(std::vector<std::uint8_t> bytes, std::uint64_t readyNs);

    struct Due {
        std::span<const std::uint8_t> bytes;  // reached the driver, not yet handed over
        std::span<const std::uint8_t> piece;  // the whole piece they belong to
        bool first = false;                   // nothing of the piece was handed over yet
    };
    // What of the oldest piece has reached the driver by nowNs.
    Due DueForDriver(std::uint64_t nowNs) const;
    // The first count bytes of DueForDriver were handed over.
    void HandedOver(std::size_t count);
    // The oldest piece is given up (the pty refused it).
    void DropForDriver();
    // When the next controller byte reaches the driver; UINT64_MAX for none.
    std::uint64_t NextForDriverNs() const;

private:
    struct Arrival {
        std::uint64_t dueNs;
        std::uint8_t byte;
    };
    struct Piece {
        std::uint64_t startNs;  // its first byte starts crossing
        std::vector<std::uint8_t> bytes;
        std::size_t handed = 0;
    };
    std::size_t ArrivedBy(const Piece &piece, std::uint64_t nowNs) const;

    std::uint64_t characterNs_;
    std::deque<Arrival> toController_;
    std::deque<Piece> toDriver_;
    std::uint64_t toControllerFreeNs_ = 0;  // the last byte queued that way has crossed
    std::uint64_t toDriverFreeNs_ = 0;
};

}  // namespace vidid::sim
