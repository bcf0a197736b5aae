// SPDX-License-Identifier: MIT
// The reference: the same byte exchange as the driver's read, done with
// nothing but write() and blocking read() on the pty. No purge, no priority,
// no reply checks beyond taking the DB's address: the least a client can do.
// On a paced line, where a reply comes a byte at a time, it blocks in one
// read per piece (VMIN set to what the piece still lacks, whenever that
// changes); elsewhere a read returns with the first bytes there, which on a
// pty is the whole piece.
// With the driver's duties it also makes the calls the driver cannot leave
// out: the priority raised and restored around each read, the count of
// waiting input asked for before it, and poll() ahead of every read, which is
// how a read gets a time-out in milliseconds on a tty.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <termios.h>

#include "line.h"

namespace vidid::bench {

class RawClient {
public:
    explicit RawClient(bool driversDuties = false, bool wholePieces = false)
        : duties_(driversDuties), wholePieces_(wholePieces) {}
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // Opens the line raw; false with a reason. Reads for any bytes have a 2 s
    // safety net; one that waits for a whole piece has none. A paced line
    // (baud > 0, 8E2) answers only a client set to its speed and stop bits.
    bool Open(const std::string &path, std::uint32_t baud, std::string &error);

    // The DB address query, then the memory read of count words (1 for a
    // SingleRead) from word wordNumber; the words land in words.
    bool Read(std::uint8_t db, std::uint16_t wordNumber, std::span<std::uint16_t> words);

    // What this client wrote and read, added up over all its reads.
    const LineBytes &Moved() const { return moved_; }

private:
    bool Exchange(std::uint8_t db, std::uint16_t wordNumber, std::span<std::uint16_t> words);
    bool Dialogue(std::uint8_t function, std::span<const std::uint8_t> payload,
                  std::uint8_t *body, std::int32_t bodyBytes);
    bool Put(const std::uint8_t *bytes, std::size_t count);
    bool Get(std::uint8_t *bytes, std::size_t count);
    bool GetDoubled(std::uint8_t *bytes, std::int32_t count);
    bool WakeAt(std::size_t count);

    bool duties_;
    bool wholePieces_;
    int fd_ = -1;
    termios line_{};
    std::size_t wakeCount_ = 0;  // VMIN as set
    LineBytes moved_;
    std::uint8_t frame_[1100] = {};
};

}  // namespace vidid::bench
