// SPDX-License-Identifier: MIT
// The platform of the unit tests: virtual time, scripted devices and
// failures, and a record of every call, so the driver's order of platform
// calls, its messages and its timing can be checked without real time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vidid::testing {

// Something on the other end of a device's line: it sees what the driver
// writes and queues what it answers, in virtual time.
class Device;
class Peer {
public:
    virtual ~Peer() = default;
    virtual void OnWrite(Device &device, const std::uint8_t *bytes, std::uint32_t count) = 0;
    virtual void OnBreak(Device &, std::uint32_t /*milliseconds*/) {}
};

struct Event {
    std::string text;    // "Write 10 06", "Sleep 550", "log VIDID> ..."
    std::uint32_t time;  // virtual ms when it happened
};

struct Message {
    std::int32_t level;
    std::string text;
};

class Device {
public:
    explicit Device(std::string name) : name(std::move(name)) {}

    // Queues bytes that arrive at the given virtual time (or now).
    void ArriveAt(std::uint32_t time, std::vector<std::uint8_t> bytes);
    void Arrive(std::vector<std::uint8_t> bytes);
    std::size_t Waiting(std::uint32_t now) const;

    std::string name;
    bool serial = true;  // false: configuration and time-out calls fail
    bool failOpen = false;
    bool failGetConfig = false;
    bool failSetTimeouts = false;
    bool failGetTimeouts = false;
    bool failSetConfig = false;
    bool failQueueSizes = false;
    bool failClearErrors = false;
    bool failBreak = false;
    bool failClose = false;
    std::vector<int> failWrites;  // 1-based numbers of writes that fail
    std::vector<int> shortWrites; // 1-based numbers of writes that write one byte less
    std::vector<int> failReads;   // 1-based numbers of reads that fail
    // 0-based numbers of the bytes this device delivers that arrive damaged:
    // handed over as 0x00, with the line error `damage` for TakeLineErrors.
    std::vector<std::size_t> damagedBytes;
    std::uint32_t damage = platform::kLineParity;

    bool open = false;
    platform::Handle handle = 0;
    platform::LineConfig config;
    platform::Timeouts timeouts;
    std::uint32_t queueIn = 0, queueOut = 0;
    bool inBreak = false;
    int writes = 0, reads = 0;
    std::size_t delivered = 0;    // bytes handed to the driver so far
    std::uint32_t lineErrors = 0; // reported by the next TakeLineErrors
    std::vector<std::uint8_t> line;  // every byte the driver wrote, in order
    Peer *peer = nullptr;

    struct Arrival {
        std::uint32_t time;
        std::uint8_t byte;
    };
    std::deque<Arrival> input;
};

class TestPlatform {
public:
    static TestPlatform &Get();
    void Reset();

    Device &AddDevice(const std::string &name);
    Device *Find(const std::string &name);
    Device *ByHandle(platform::Handle handle);

    void Record(std::string text);
    std::vector<std::string> Texts() const;          // every event's text
    std::vector<std::string> MessageTexts() const;   // the log alone
    std::vector<std::string> CallsOn(const std::string &prefix) const;

    std::uint32_t now = 0;
    // How far the clock moves during a sleep of the given length; by default
    // exactly that length.
    std::function<std::uint32_t(std::uint32_t requested)> sleepAdvance;
    int clockReads = 0;

    std::int32_t priority = 0;
    std::vector<std::int32_t> setPriorityResults;  // consumed in order; 1 after
    std::vector<Event> events;
    std::vector<Message> messages;
    bool blockedForever = false;  // a read without time-out ran out of input
    platform::Handle nextHandle = 0x100;

private:
    std::map<std::string, std::unique_ptr<Device>> devices_;
};

std::string Hex(const std::uint8_t *bytes, std::size_t count);
std::string Hex(const std::vector<std::uint8_t> &bytes);

}  // namespace vidid::testing
