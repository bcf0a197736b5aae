// SPDX-License-Identifier: MIT
// The store-and-forward buffer: the changes that could not be sent while the
// primary host was offline or the broker out of reach, in an SQLite file in
// the node's state folder, so that they survive a restart (kill -9 and power
// cuts included: each cycle's changes are one transaction, the journal a
// write-ahead log). It holds at most `limit` changes; past that the oldest
// go first, and the buffer counts them. Not thread-safe: its owner locks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gateway/mqtt/node.h"
#include "gateway/mqtt/payloads.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vidid::cli::gateway::mqtt {

// One change of one metric, named by device and metric name so that a row
// outlives a change of the configuration's order.
struct StoredChange {
    std::int64_t id = 0;     // rising in the order the changes were stored
    std::int64_t cycle = 0;  // the changes of one cycle share it
    std::string device;
    std::string metric;
    ValueKind kind = ValueKind::kUInt16;
    Reading reading;
};

class ForwardBuffer {
public:
    // Opens or makes the file; null with the reason.
    static std::unique_ptr<ForwardBuffer> Open(const std::string &path, std::uint64_t limit,
                                               std::string &error);
    ~ForwardBuffer();
    ForwardBuffer(const ForwardBuffer &) = delete;
    ForwardBuffer &operator=(const ForwardBuffer &) = delete;

    // One cycle's changes (their ids and cycle are the buffer's to give);
    // `dropped` says how many of the oldest went to make room.
    bool Append(std::span<StoredChange> changes, std::uint64_t &dropped, std::string &error);
    // The device's oldest changes after the id given, at most `most`.
    bool Oldest(const std::string &device, std::int64_t after, std::size_t most,
                std::vector<StoredChange> &out, std::string &error);
    // Changes sent, or unreadable; once each is gone the id is never given again.
    bool Remove(std::span<const std::int64_t> ids, std::string &error);
    // Removes the changes of devices the node no longer has; how many.
    bool KeepDevices(std::span<const std::string> devices, std::uint64_t &removed, std::string &error);

    std::uint64_t size() const { return size_; }
    std::uint64_t limit() const { return limit_; }
    // The changes dropped for room since the file was made.
    std::uint64_t dropped() const { return dropped_; }
    const std::string &path() const { return path_; }

private:
    ForwardBuffer(std::string path, std::uint64_t limit) : path_(std::move(path)), limit_(limit) {}
    bool Prepare(std::string &error);
    bool Exec(const char *sql, std::string &error);
    bool Fail(const std::string &what, std::string &error);
    bool DropOldest(std::uint64_t rows, std::uint64_t count, std::string &error);
    bool Insert(const StoredChange &change, std::string &error);

    std::string path_;
    std::uint64_t limit_;
    std::uint64_t size_ = 0;
    std::uint64_t dropped_ = 0;
    std::int64_t cycle_ = 0;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *oldest_ = nullptr;
    sqlite3_stmt *remove_ = nullptr;
    sqlite3_stmt *dropOldest_ = nullptr;
    sqlite3_stmt *setDropped_ = nullptr;
};

}  // namespace vidid::cli::gateway::mqtt
