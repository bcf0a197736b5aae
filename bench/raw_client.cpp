// SPDX-License-Identifier: MIT
#include "raw_client.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vidid::bench {
namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kDleAck[] = {0x10, 0x06};
constexpr std::uint8_t kDleEot[] = {0x10, 0x04};
constexpr std::int32_t kDbBody = 13;
constexpr std::size_t kDataAt = 5;  // behind the memory frame's five zero bytes

}  // namespace

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::Open(const std::string &path, std::uint32_t baud, std::string &error) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::tcgetattr(fd_, &line_) != 0) {
        error = "cannot read the settings of " + path + ": " + std::strerror(errno);
        return false;
    }
    ::cfmakeraw(&line_);
    line_.c_cflag &= ~static_cast<tcflag_t>(PARODD | CMSPAR);
    line_.c_cflag |= CLOCAL | CREAD | CSTOPB;
    // glibc's cfsetspeed takes the rate as a number too.
    if (baud != 0 && ::cfsetspeed(&line_, baud) != 0) {
        error = "no speed of " + std::to_string(baud) + " baud for " + path;
        return false;
    }
    // A read returns as soon as one byte is there; only a lost reply waits 2 s.
    line_.c_cc[VMIN] = 0;
    line_.c_cc[VTIME] = 20;
    if (::tcsetattr(fd_, TCSANOW, &line_) != 0) {
        error = "cannot set up " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool RawClient::Put(const std::uint8_t *bytes, std::size_t count) {
    const ssize_t written = ::write(fd_, bytes, count);
    if (written > 0) moved_.toController += static_cast<std::uint32_t>(written);
    return written == static_cast<ssize_t>(count);
}

// The kernel wakes a blocking read once count bytes are there (and poll too,
// with VTIME 0), not at every byte.
bool RawClient::WakeAt(std::size_t count) {
    const std::size_t wanted = std::min<std::size_t>(count, 255);
    if (wanted == wakeCount_) return true;
    line_.c_cc[VMIN] = static_cast<cc_t>(wanted);
    line_.c_cc[VTIME] = 0;
    wakeCount_ = wanted;
    return ::tcsetattr(fd_, TCSANOW, &line_) == 0;
}

bool RawClient::Get(std::uint8_t *bytes, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        if (wholePieces_ && !WakeAt(count - got)) return false;
        if (duties_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 2000) != 1) return false;
        }
        const ssize_t n = ::read(fd_, bytes + got, count - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    moved_.fromController += static_cast<std::uint32_t>(count);
    return true;
}

// The same reads the driver makes: ask for what could still be payload,
// collapse, repeat while a DLE waits for its partner or bytes are missing.
bool RawClient::GetDoubled(std::uint8_t *bytes, std::int32_t count) {
    std::int32_t done = 0;
    std::int32_t held = 0;
    while (done < count) {
        const auto want = static_cast<std::size_t>(count - done);
        if (!Get(bytes + held, want)) return false;
        const std::int32_t end = held + static_cast<std::int32_t>(want);
        std::int32_t in = done;
        std::int32_t out = done;
        bool pending = false;
        while (in < end) {
            if (bytes[in] != kDle) {
                bytes[out++] = bytes[in++];
            } else if (in + 1 == end) {
                bytes[out] = kDle;
                pending = true;
                ++in;
            } else if (bytes[in + 1] == kDle) {
                bytes[out++] = kDle;
                in += 2;
            } else {
                return false;
            }
        }
        done = out;
        held = pending ? out + 1 : out;
    }
    return true;
}

bool RawClient::Dialogue(std::uint8_t function, std::span<const std::uint8_t> payload,
                         std::uint8_t *body, std::int32_t bodyBytes) {
    std::uint8_t doubled[16];
    std::size_t length = 0;
    for (const std::uint8_t byte : payload) {
        doubled[length++] = byte;
        if (byte == kDle) doubled[length++] = kDle;
    }
    std::uint8_t reply[3];
    return Put(&kStx, 1) && Get(reply, 2) && Put(&function, 1) && Get(reply, 1) &&
           Put(kDleAck, 2) && Get(reply, 3) && Put(kDleAck, 2) && Put(doubled, length) &&
           Put(kDleEot, 2) && Get(reply, 3) && Put(kDleAck, 2) && GetDoubled(body, bodyBytes) &&
           Get(body + bodyBytes, 2) && Put(kDleAck, 2) && Get(reply, 1) && Put(kDleAck, 2) &&
           Get(reply, 3) && Put(kDleAck, 2);
}

bool RawClient::Read(std::uint8_t db, std::uint16_t wordNumber, std::span<std::uint16_t> words) {
    if (!duties_) return Exchange(db, wordNumber, words);
    int policy = SCHED_OTHER;
    sched_param saved{};
    ::pthread_getschedparam(::pthread_self(), &policy, &saved);
    sched_param raised{};
    raised.sched_priority = ::sched_get_priority_min(SCHED_FIFO);
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &raised);
    int waiting = 0;
    ::ioctl(fd_, FIONREAD, &waiting);
    const bool ok = Exchange(db, wordNumber, words);
    ::pthread_setschedparam(::pthread_self(), policy, &saved);
    return ok;
}

bool RawClient::Exchange(std::uint8_t db, std::uint16_t wordNumber,
                         std::span<std::uint16_t> words) {
    const std::uint8_t query[] = {0x01, db};
    if (!Dialogue(0x1A, query, frame_, kDbBody)) return false;
    const auto start = static_cast<std::uint16_t>(frame_[1] << 8 | frame_[2]);
    const auto from = static_cast<std::uint16_t>(start + 2U * wordNumber);
    const auto to = static_cast<std::uint16_t>(from + 2U * words.size() - 1U);
    const std::uint8_t range[] = {
        static_cast<std::uint8_t>(from >> 8), static_cast<std::uint8_t>(from & 0xFF),
        static_cast<std::uint8_t>(to >> 8), static_cast<std::uint8_t>(to & 0xFF)};
    const auto body = static_cast<std::int32_t>(2 * words.size() + kDataAt);
    if (!Dialogue(0x04, range, frame_, body)) return false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<std::uint16_t>(frame_[kDataAt + 2 * i] << 8 |
                                              frame_[kDataAt + 2 * i + 1]);
    }
    return true;
}

}  // namespace vidid::bench
