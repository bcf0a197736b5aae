// The reference: the same byte exchange as the driver's read, done with
// nothing but write() and blocking read() on the pty. No purge, no priority,
// no reply checks beyond taking the DB's address: the least a client can do.
// With the driver's duties it also makes the calls the driver cannot leave
// out: the priority raised and restored around each read, the count of
// waiting input asked for before it, and poll() ahead of every read, which is
// how a read gets a time-out in milliseconds on a tty.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "line.h"

namespace vidid::bench {

class RawClient {
public:
    explicit RawClient(bool driversDuties = false) : duties_(driversDuties) {}
    ~RawClient();
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    // Opens the line raw, with a 2 s safety net on every read; false with a reason.
    bool Open(const std::string &path, std::string &error);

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

    bool duties_;
    int fd_ = -1;
    LineBytes moved_;
    std::uint8_t frame_[1100] = {};
};

}  // namespace vidid::bench
