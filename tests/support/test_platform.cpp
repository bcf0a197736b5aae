// SPDX-License-Identifier: MIT
#include "test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace vidid::testing {
namespace {

template <typename Number>
bool Contains(const std::vector<Number> &numbers, Number n) {
    return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

std::string Config(const platform::LineConfig &c) {
    char text[128];
    std::snprintf(text, sizeof text, "%u,%u,%u,%u dtr %u rts %u", c.baudRate, c.byteSize,
                  c.stopBits, c.parity, c.dtrControl, c.rtsControl);
    return text;
}

}  // namespace

std::string Hex(const std::uint8_t *bytes, std::size_t count) {
    std::string text;
    char piece[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += piece;
    }
    return text;
}

std::string Hex(const std::vector<std::uint8_t> &bytes) { return Hex(bytes.data(), bytes.size()); }

void Device::ArriveAt(std::uint32_t time, std::vector<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) input.push_back({time, b});
    std::stable_sort(input.begin(), input.end(),
                     [](const Arrival &a, const Arrival &b) { return a.time < b.time; });
}

void Device::Arrive(std::vector<std::uint8_t> bytes) {
    ArriveAt(TestPlatform::Get().now, std::move(bytes));
}

std::size_t Device::Waiting(std::uint32_t now) const {
    return static_cast<std::size_t>(std::count_if(
        input.begin(), input.end(), [now](const Arrival &a) { return a.time <= now; }));
}

TestPlatform &TestPlatform::Get() {
    static TestPlatform platform;
    return platform;
}

void TestPlatform::Reset() { *this = TestPlatform(); }

Device &TestPlatform::AddDevice(const std::string &name) {
    auto &slot = devices_[name];
    slot = std::make_unique<Device>(name);
    return *slot;
}

Device *TestPlatform::Find(const std::string &name) {
    auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : it->second.get();
}

Device *TestPlatform::ByHandle(platform::Handle handle) {
    for (auto &[name, device] : devices_) {
        if (device->open && device->handle == handle) return device.get();
    }
    return nullptr;
}

void TestPlatform::Record(std::string text) { events.push_back({std::move(text), now}); }

std::vector<std::string> TestPlatform::Texts() const {
    std::vector<std::string> texts;
    for (const Event &e : events) texts.push_back(e.text);
    return texts;
}

std::vector<std::string> TestPlatform::MessageTexts() const {
    std::vector<std::string> texts;
    for (const Message &m : messages) texts.push_back(m.text);
    return texts;
}

std::vector<std::string> TestPlatform::CallsOn(const std::string &prefix) const {
    std::vector<std::string> texts;
    for (const Event &e : events) {
        if (e.text.rfind(prefix, 0) == 0) texts.push_back(e.text);
    }
    return texts;
}

}  // namespace vidid::testing

namespace vidid::platform {

using testing::Device;
using testing::TestPlatform;

namespace {
TestPlatform &P() { return TestPlatform::Get(); }
}  // namespace

Handle OpenDevice(const char *name) {
    P().Record(std::string("OpenDevice ") + name);
    Device *device = P().Find(name);
    if (device == nullptr || device->failOpen || device->open) return kNoHandle;
    device->open = true;
    device->handle = P().nextHandle++;
    return device->handle;
}

bool CloseDevice(Handle handle) {
    P().Record("CloseDevice");
    Device *device = P().ByHandle(handle);
    if (device == nullptr || device->failClose) return false;
    device->open = false;
    return true;
}

bool GetLineConfig(Handle handle, LineConfig &config) {
    P().Record("GetLineConfig");
    Device *device = P().ByHandle(handle);
    if (device == nullptr || !device->serial || device->failGetConfig) return false;
    config = device->config;
    return true;
}

bool SetLineConfig(Handle handle, const LineConfig &config) {
    P().Record("SetLineConfig " + testing::Config(config));
    Device *device = P().ByHandle(handle);
    if (device == nullptr || !device->serial || device->failSetConfig) return false;
    device->config = config;
    return true;
}

bool GetTimeouts(Handle handle, Timeouts &timeouts) {
    P().Record("GetTimeouts");
    Device *device = P().ByHandle(handle);
    if (device == nullptr || !device->serial || device->failGetTimeouts) return false;
    timeouts = device->timeouts;
    return true;
}

bool SetTimeouts(Handle handle, const Timeouts &t) {
    char text[96];
    std::snprintf(text, sizeof text, "SetTimeouts %u,%u,%u,%u,%u", t.readInterval,
                  t.readTotalMultiplier, t.readTotalConstant, t.writeTotalMultiplier,
                  t.writeTotalConstant);
    P().Record(text);
    Device *device = P().ByHandle(handle);
    if (device == nullptr || !device->serial || device->failSetTimeouts) return false;
    device->timeouts = t;
    return true;
}

bool SetQueueSizes(Handle handle, std::uint32_t inBytes, std::uint32_t outBytes) {
    P().Record("SetQueueSizes " + std::to_string(inBytes) + "," + std::to_string(outBytes));
    Device *device = P().ByHandle(handle);
    if (device == nullptr || !device->serial || device->failQueueSizes) return false;
    device->queueIn = inBytes;
    device->queueOut = outBytes;
    return true;
}

bool ClearErrors(Handle handle, std::uint32_t &waitingBytes) {
    Device *device = P().ByHandle(handle);
    if (device == nullptr || device->failClearErrors) {
        P().Record("ClearErrors failed");
        return false;
    }
    waitingBytes = static_cast<std::uint32_t>(device->Waiting(P().now));
    device->lineErrors = 0;
    P().Record("ClearErrors " + std::to_string(waitingBytes));
    return true;
}

std::uint32_t TakeLineErrors(Handle handle) {
    Device *device = P().ByHandle(handle);
    if (device == nullptr) return 0;
    const std::uint32_t errors = device->lineErrors;
    device->lineErrors = 0;
    // Only a report is an event, so call traces of clean lines stay as they were.
    if (errors != 0) P().Record("TakeLineErrors " + std::to_string(errors));
    return errors;
}

bool Read(Handle handle, std::uint8_t *buffer, std::uint32_t count, std::uint32_t &got) {
    TestPlatform &p = P();
    got = 0;
    Device *device = p.ByHandle(handle);
    if (device == nullptr) {
        p.Record("Read " + std::to_string(count) + " failed");
        return false;
    }
    const int number = ++device->reads;
    if (testing::Contains(device->failReads, number)) {
        p.Record("Read " + std::to_string(count) + " failed");
        return false;
    }
    const Timeouts &t = device->timeouts;
    const bool noTimeout = t.readInterval == 0 && t.readTotalMultiplier == 0 &&
                           t.readTotalConstant == 0;
    const std::uint32_t start = p.now;
    const std::uint64_t deadline = noTimeout ? UINT64_MAX : std::uint64_t{start} + t.readTotalConstant;
    std::uint32_t last = start;
    while (got < count && !device->input.empty() && device->input.front().time <= deadline) {
        last = std::max(last, device->input.front().time);
        std::uint8_t byte = device->input.front().byte;
        if (testing::Contains(device->damagedBytes, device->delivered++)) {
            byte = 0x00;
            device->lineErrors |= device->damage;
        }
        buffer[got++] = byte;
        device->input.pop_front();
    }
    if (got == count) {
        p.now = last;
    } else if (noTimeout) {
        // On a real port this read would never return.
        p.blockedForever = true;
        ADD_FAILURE() << "a read without time-out waits for input that never comes";
    } else {
        p.now = static_cast<std::uint32_t>(deadline);
    }
    p.Record("Read " + std::to_string(count) + " -> " + testing::Hex(buffer, got));
    return true;
}

bool Write(Handle handle, const std::uint8_t *buffer, std::uint32_t count, std::uint32_t &written) {
    TestPlatform &p = P();
    Device *device = p.ByHandle(handle);
    if (device == nullptr) {
        p.Record("Write failed " + testing::Hex(buffer, count));
        return false;
    }
    const int number = ++device->writes;
    if (testing::Contains(device->failWrites, number)) {
        p.Record("Write failed " + testing::Hex(buffer, count));
        return false;
    }
    written = count;
    if (count > 0 && testing::Contains(device->shortWrites, number)) written = count - 1;
    p.Record("Write " + testing::Hex(buffer, written));
    device->line.insert(device->line.end(), buffer, buffer + written);
    if (device->peer != nullptr && written > 0) device->peer->OnWrite(*device, buffer, written);
    return true;
}

bool SetBreak(Handle handle) {
    P().Record("SetBreak");
    Device *device = P().ByHandle(handle);
    if (device == nullptr || device->failBreak) return false;
    device->inBreak = true;
    return true;
}

bool ClearBreak(Handle handle) {
    P().Record("ClearBreak");
    Device *device = P().ByHandle(handle);
    if (device == nullptr || device->failBreak) return false;
    if (device->inBreak && device->peer != nullptr) device->peer->OnBreak(*device, 0);
    device->inBreak = false;
    return true;
}

void Sleep(std::uint32_t milliseconds) {
    TestPlatform &p = P();
    p.Record("Sleep " + std::to_string(milliseconds));
    p.now += p.sleepAdvance ? p.sleepAdvance(milliseconds) : milliseconds;
}

std::uint32_t ClockMilliseconds() {
    ++P().clockReads;
    return P().now;
}

std::int32_t GetThreadPriority() {
    P().Record("GetThreadPriority " + std::to_string(P().priority));
    return P().priority;
}

std::int32_t SetThreadPriority(std::int32_t priority) {
    TestPlatform &p = P();
    std::int32_t result = 1;
    if (!p.setPriorityResults.empty()) {
        result = p.setPriorityResults.front();
        p.setPriorityResults.erase(p.setPriorityResults.begin());
    }
    p.Record("SetThreadPriority " + std::to_string(priority));
    if (result == 1) p.priority = priority;
    return result;
}

void DeliverLog(std::int32_t level, const char *text) {
    P().messages.push_back({level, text});
    P().Record(std::string("log ") + text);
}

}  // namespace vidid::platform
