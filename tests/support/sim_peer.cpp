// SPDX-License-Identifier: MIT
#include "support/sim_peer.h"

#include <gtest/gtest.h>

namespace vidid::testing {
namespace {

constexpr std::uint8_t kDle = 0x10;
const Bytes kDleAck = {0x10, 0x06};

std::uint8_t High(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t Low(std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// The shape the three dialogues share: STX, function, SYN DLE ETX, the
// payload closed by DLE EOT, and what follows it.
Script Opening(std::uint8_t function, const Bytes &payload, Bytes afterPayload) {
    return {
        {{0x02}, kDleAck},
        {{function}, {0x02}},
        {kDleAck, {0x16, 0x10, 0x03}},
        {Concat({kDleAck, Doubled(payload), {0x10, 0x04}}), std::move(afterPayload)},
    };
}

Script WithDataFrame(Script script, Bytes frame) {
    script.push_back({kDleAck, std::move(frame)});
    script.push_back({kDleAck, {0x02}});
    script.push_back({kDleAck, {0x12, 0x10, 0x03}});
    script.push_back({kDleAck, {}});
    return script;
}

// Whether the port reads what a driver configured so sends: here the
// configuration is whole, data bits and parity none included. One and a
// half stop bits is no format of the model's, so it never fits.
bool Fits(const platform::LineConfig &config, const PortLine &line) {
    constexpr char kParities[] = "NOEMS";
    const std::uint8_t stopBits = config.stopBits == 0 ? 1 : config.stopBits == 2 ? 2 : 0;
    return config.baudRate == line.baud && config.byteSize == line.format.dataBits &&
           stopBits == line.format.stopBits && config.parity < 5 &&
           kParities[config.parity] == line.format.parity;
}

}  // namespace

ScriptedController::ScriptedController(Script script, bool silentAfter)
    : script_(std::move(script)), silentAfter_(silentAfter) {}

void ScriptedController::OnWrite(Device &device, const std::uint8_t *bytes, std::uint32_t count) {
    if (lost_) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (next_ == script_.size()) {
            if (!silentAfter_) {
                ADD_FAILURE() << "the driver sent " << Hex(bytes + i, count - i)
                              << " after the controller's script ended";
                lost_ = true;
            }
            return;
        }
        pending_.push_back(bytes[i]);
        const Bytes &question = script_[next_].question;
        if (pending_.size() > question.size() ||
            !std::equal(pending_.begin(), pending_.end(), question.begin())) {
            ADD_FAILURE() << "exchange " << next_ + 1 << ": expected the driver to send "
                          << Hex(question) << ", got " << Hex(pending_);
            lost_ = true;
            return;
        }
        if (pending_.size() == question.size()) {
            const Exchange &exchange = script_[next_++];
            pending_.clear();
            if (!exchange.answer.empty()) {
                device.ArriveAt(TestPlatform::Get().now + exchange.delayMs, exchange.answer);
            }
        }
    }
}

void SimPeer::OnWrite(Device &device, const std::uint8_t *bytes, std::uint32_t count) {
    if (line && !Fits(device.config, *line)) {
        controller.Damaged(count);
        return;
    }
    std::vector<sim::Emission> emissions;
    std::uint32_t at = TestPlatform::Get().now;
    controller.Receive(bytes, count, at, emissions);
    for (sim::Emission &emission : emissions) {
        at += emission.delayMs;
        device.ArriveAt(at, std::move(emission.bytes));
    }
}

void SimPeer::OnBreak(Device &, std::uint32_t) { controller.Break(TestPlatform::Get().now); }

Bytes Doubled(const Bytes &payload) {
    Bytes out;
    for (std::uint8_t b : payload) {
        out.push_back(b);
        if (b == kDle) out.push_back(b);
    }
    return out;
}

Bytes Concat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes &piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

Bytes DbFrame(std::uint8_t db, std::uint16_t start) {
    const Bytes body = {0x00, High(start), Low(start), 0x70, 0x70, 0x41, db,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    return Concat({Doubled(body), {0x10, 0x03}});
}

Bytes MemoryFrame(const std::vector<std::uint16_t> &words) {
    Bytes body(5, 0x00);
    for (std::uint16_t w : words) {
        body.push_back(High(w));
        body.push_back(Low(w));
    }
    return Concat({Doubled(body), {0x10, 0x03}});
}

Script DbQuery(std::uint8_t db, std::uint16_t start) {
    return WithDataFrame(Opening(0x1A, {0x01, db}, {0x10, 0x06, 0x02}), DbFrame(db, start));
}

Script MemoryRead(std::uint16_t from, const std::vector<std::uint16_t> &words) {
    const auto to = static_cast<std::uint16_t>(from + 2 * words.size() - 1);
    const Bytes request = {High(from), Low(from), High(to), Low(to)};
    return WithDataFrame(Opening(0x04, request, {0x10, 0x06, 0x02}), MemoryFrame(words));
}

Script WordWrite(std::uint16_t address, std::uint16_t value) {
    Script script = Opening(0x03, {High(address), Low(address), High(value), Low(value)},
                            {0x10, 0x06, 0x02});
    script.push_back({kDleAck, {0x12, 0x10, 0x03}});
    script.push_back({kDleAck, {}});
    return script;
}

Script Join(std::initializer_list<Script> scripts) {
    Script out;
    for (const Script &s : scripts) out.insert(out.end(), s.begin(), s.end());
    return out;
}

Script CutAt(Script script, std::size_t exchange, Bytes answer) {
    script.resize(exchange);
    script.back().answer = std::move(answer);
    return script;
}

OpenChannel::OpenChannel(std::uint32_t readTimeoutMs, const char *name)
    : device(&TestPlatform::Get().AddDevice(name)) {
    context.portHandle = platform::OpenDevice(name);
    device->timeouts.readTotalConstant = readTimeoutMs;
    TestPlatform::Get().events.clear();
}

ScriptedController &OpenChannel::Answer(Script script, bool silentAfter) {
    controller = std::make_unique<ScriptedController>(std::move(script), silentAfter);
    device->peer = controller.get();
    return *controller;
}

std::vector<std::string> AttemptTrace() {
    std::vector<std::string> trace;
    for (const std::string &e : TestPlatform::Get().Texts()) {
        for (const char *kind : {"ClearErrors", "SetBreak", "ClearBreak", "Sleep"}) {
            if (e.rfind(kind, 0) == 0) trace.push_back(e);
        }
        if (e == "Write 02") trace.push_back("STX");
    }
    return trace;
}

long FirstEvent(const std::string &prefix) {
    const std::vector<Event> &events = TestPlatform::Get().events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].text.rfind(prefix, 0) == 0) return static_cast<long>(i);
    }
    return -1;
}

long LastEvent(const std::string &prefix) {
    const std::vector<Event> &events = TestPlatform::Get().events;
    for (std::size_t i = events.size(); i > 0; --i) {
        if (events[i - 1].text.rfind(prefix, 0) == 0) return static_cast<long>(i - 1);
    }
    return -1;
}

SimPeer &OpenChannel::Simulate() {
    sim = std::make_unique<SimPeer>();
    device->peer = sim.get();
    return *sim;
}

Bytes Questions(const Script &script) {
    Bytes out;
    for (const Exchange &e : script) out.insert(out.end(), e.question.begin(), e.question.end());
    return out;
}

}  // namespace vidid::testing
