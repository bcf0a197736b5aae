// SPDX-License-Identifier: MIT
#include "plc/dialogue.h"

#include <array>
#include <cstring>
#include <span>

#include "serial/frame.h"

namespace vidid {
namespace {

enum class Action : std::uint8_t {
    kSend,           // fixed bytes of the row, from txBuffer[at]
    kSendPayload,    // the caller's payload, DLE bytes doubled, from txBuffer[2]
    kReceive,        // exact count into rxBuffer[at], then the reply test
    kReceiveDupDLE,  // the data frame's body into rxBuffer[0], DLE bytes collapsed
    kTestFrame,      // the data frame as it lies in rxBuffer
};

// What a wrong reply logs besides its result 1.
enum class Shows : std::uint8_t {
    kAttempt,        // one message: (r=%d)
    kFirstByte,      // one message: byte 0, then (r=%d)
    kNoteThenBytes,  // a fixed note, then every tested byte and (r=%d)
};

// A reply byte the test does not look at, and the one that must equal the DB number.
constexpr std::int16_t kAny = -1;
constexpr std::int16_t kDbNumber = -2;

struct Step {
    Action action = Action::kSend;
    std::int16_t at = 0;                   // buffer position
    std::int16_t count = 0;                // bytes sent or received
    bool atBodyEnd = false;                // at is the data frame's body length instead
    bool countIsBody = false;              // count is the data frame's body length instead
    std::array<std::uint8_t, 2> bytes{};   // kSend
    std::array<std::int16_t, 7> expect{};  // tested in order from rxBuffer[0], the first `tested`
    std::uint8_t tested = 0;
    bool closedByDleEtx = false;    // kTestFrame: rxBuffer[body] and [body + 1] must be DLE ETX
    bool givesAddress = false;      // kTestFrame: bytes 1 and 2 are the DB's start address
    const char *failure = nullptr;  // the send or receive error, (r=%d)
    Shows shows = Shows::kAttempt;
    const char *wrongReply = nullptr;
    const char *seen = nullptr;  // kNoteThenBytes: the bytes seen
};

constexpr Step Put(std::int16_t at, std::uint8_t b0, const char *failure) {
    return {.at = at, .count = 1, .bytes = {b0, 0}, .failure = failure};
}
constexpr Step Put(std::int16_t at, std::uint8_t b0, std::uint8_t b1, const char *failure) {
    return {.at = at, .count = 2, .bytes = {b0, b1}, .failure = failure};
}
constexpr Step PutPayload(std::int16_t count, const char *failure) {
    return {.action = Action::kSendPayload, .at = 2, .count = count, .failure = failure};
}
// A short reply, tested byte by byte as soon as it is in.
constexpr Step Get(std::array<std::int16_t, 7> expect, std::uint8_t count, const char *failure,
                   Shows shows, const char *wrongReply, const char *seen = nullptr) {
    return {.action = Action::kReceive,
            .count = count,
            .expect = expect,
            .tested = count,
            .failure = failure,
            .shows = shows,
            .wrongReply = wrongReply,
            .seen = seen};
}
constexpr Step GetBody(const char *failure) {
    return {.action = Action::kReceiveDupDLE, .countIsBody = true, .failure = failure};
}
constexpr Step GetDleEtx(const char *failure) {
    return {.action = Action::kReceive, .count = 2, .atBodyEnd = true, .failure = failure};
}
constexpr Step TestFrame(std::array<std::int16_t, 7> expect, std::uint8_t tested, Shows shows,
                         const char *wrongReply, bool givesAddress = false) {
    return {.action = Action::kTestFrame,
            .expect = expect,
            .tested = tested,
            .closedByDleEtx = true,
            .givesAddress = givesAddress,
            .shows = shows,
            .wrongReply = wrongReply};
}

constexpr std::array<std::int16_t, 7> kDleAck = {kDle, kAck};
constexpr std::array<std::int16_t, 7> kStxOnly = {kStx};
constexpr std::array<std::int16_t, 7> kSynDleEtx = {kSyn, kDle, kEtx};
constexpr std::array<std::int16_t, 7> kDleAckStx = {kDle, kAck, kStx};
constexpr std::array<std::int16_t, 7> kDc2DleEtx = {kDc2, kDle, kEtx};

// The DB address reply: 13 bytes of body, then its DLE ETX.
constexpr std::int32_t kDbFrameBody = 13;

constexpr Step kReadDBAddrSteps[] = {
    Put(0, kStx, "VIDID> ReadDBAddr() Send() error #1 (r=%d)"),
    Get(kDleAck, 2, "VIDID> ReadDBAddr() Receive() error #1 (r=%d)", Shows::kNoteThenBytes,
        "VIDID> ReadDBAddr() wrong reply #1", "VIDID> ...Waited for DLE ACK but got %x %x (r=%d)"),
    Put(0, 0x1A, "VIDID> ReadDBAddr() Send() error #2 (r=%d)"),
    Get(kStxOnly, 1, "VIDID> ReadDBAddr() Receive() error #2 (r=%d)", Shows::kNoteThenBytes,
        "VIDID> ReadDBAddr() wrong reply #2", "VIDID> ...Waited for STX but got %x (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadDBAddr() Send() error #3 (r=%d)"),
    Get(kSynDleEtx, 3, "VIDID> ReadDBAddr() Receive() error #3 (r=%d)", Shows::kNoteThenBytes,
        "VIDID> ReadDBAddr() wrong reply #3",
        "VIDID> ...Waited for SYN DLE ETX but got %x %x %x (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadDBAddr() Send() error #4.1 (r=%d)"),
    PutPayload(2, "VIDID> ReadDBAddr() Send() error #4.2 (r=%d)"),
    Put(4, kDle, kEot, "VIDID> ReadDBAddr() Send() error #4.3 (r=%d)"),
    Get(kDleAckStx, 3, "VIDID> ReadDBAddr() Receive() error #4 (r=%d)", Shows::kNoteThenBytes,
        "VIDID> ReadDBAddr() wrong reply #4",
        "VIDID> ...Waited for DLE ACK STX but got %x %x %x (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadDBAddr() Send() error #5 (r=%d)"),
    GetBody("VIDID> ReadDBAddr() Receive() error #5.1 (r=%d)"),
    GetDleEtx("VIDID> ReadDBAddr() Receive() error #5.2 (r=%d)"),
    TestFrame({0x00, kAny, kAny, 0x70, 0x70, 0x41, kDbNumber}, 7, Shows::kFirstByte,
              "VIDID> ReadDBAddr() wrong reply(%x) #5 (r=%d)", true),
    Put(0, kDle, kAck, "VIDID> ReadDBAddr() Send() error #6 (r=%d)"),
    Get(kStxOnly, 1, "VIDID> ReadDBAddr() Receive() error #6 (r=%d)", Shows::kNoteThenBytes,
        "VIDID> ReadDBAddr() wrong reply #6", "VIDID> ...Waited for STX but got %x (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadDBAddr() Send() error #7 (r=%d)"),
    Get(kDc2DleEtx, 3, "VIDID> ReadDBAddr() Receive() error #7 (r=%d)", Shows::kFirstByte,
        "VIDID> ReadDBAddr() wrong reply(%x) #7 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadDBAddr() Send() error #8 (r=%d)"),
};

constexpr Step kReadFromToAddrSteps[] = {
    Put(0, kStx, "VIDID> ReadFromToAddr() Send() error #1 (r=%d)"),
    Get(kDleAck, 2, "VIDID> ReadFromToAddr() Receive() error #1 (r=%d)", Shows::kAttempt,
        "VIDID> ReadFromToAddr() wrong reply #1 (r=%d)"),
    Put(0, 0x04, "VIDID> ReadFromToAddr() Send() error #2 (r=%d)"),
    Get(kStxOnly, 1, "VIDID> ReadFromToAddr() Receive() error #2 (r=%d)", Shows::kAttempt,
        "VIDID> ReadFromToAddr() wrong reply #2 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadFromToAddr() Send() error #3 (r=%d)"),
    Get(kSynDleEtx, 3, "VIDID> ReadFromToAddr() Receive() error #3 (r=%d)", Shows::kAttempt,
        "VIDID> ReadFromToAddr() wrong reply #3 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadFromToAddr() Send() error #4.1 (r=%d)"),
    PutPayload(4, "VIDID> ReadFromToAddr() Send() error #4.2 (r=%d)"),
    Put(6, kDle, kEot, "VIDID> ReadFromToAddr() Send() error #4.3 (r=%d)"),
    Get(kDleAckStx, 3, "VIDID> ReadFromToAddr() Receive() error #4 (r=%d)", Shows::kAttempt,
        "VIDID> ReadFromToAddr() wrong reply #4 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadFromToAddr() Send() error #5 (r=%d)"),
    GetBody("VIDID> ReadFromToAddr() Receive() error #5.1 (r=%d)"),
    GetDleEtx("VIDID> ReadFromToAddr() Receive() error #5.2 (r=%d)"),
    TestFrame({0, 0, 0, 0, 0}, 5, Shows::kAttempt, "VIDID> ReadFromToAddr() wrong reply #5 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadFromToAddr() Send() error #6 (r=%d)"),
    Get(kStxOnly, 1, "VIDID> ReadFromToAddr() Receive() error #6 (r=%d)", Shows::kAttempt,
        "VIDID> ReadFromToAddr() wrong reply #6 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadFromToAddr() Send() error #7 (r=%d)"),
    Get(kDc2DleEtx, 3, "VIDID> ReadFromToAddr() Receive() error #7 (r=%d)", Shows::kAttempt,
        "VIDID> ReadFromToAddr() wrong reply #7 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> ReadFromToAddr() Send() error #8 (r=%d)"),
};

constexpr Step kWriteSteps[] = {
    Put(0, kStx, "VIDID> DoWrite() Send() error #1 (r=%d)"),
    Get(kDleAck, 2, "VIDID> DoWrite() Receive() error #1 (r=%d)", Shows::kAttempt,
        "VIDID> DoWrite() wrong reply #1 (r=%d)"),
    Put(0, 0x03, "VIDID> DoWrite() Send() error #2 (r=%d)"),
    Get(kStxOnly, 1, "VIDID> DoWrite() Receive() error #2 (r=%d)", Shows::kAttempt,
        "VIDID> DoWrite() wrong reply #2 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> DoWrite() Send() error #3 (r=%d)"),
    Get(kSynDleEtx, 3, "VIDID> DoWrite() Receive() error #3 (r=%d)", Shows::kAttempt,
        "VIDID> DoWrite() wrong reply #3 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> DoWrite() Send() error #4.1 (r=%d)"),
    PutPayload(4, "VIDID> DoWrite() Send() error #4.2 (r=%d)"),
    Put(6, kDle, kEot, "VIDID> DoWrite() Send() error #4.3 (r=%d)"),
    Get(kDleAckStx, 3, "VIDID> DoWrite() Receive() error #4 (r=%d)", Shows::kAttempt,
        "VIDID> DoWrite() wrong reply #4 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> DoWrite() Send() error #5 (r=%d)"),
    Get(kDc2DleEtx, 3, "VIDID> DoWrite() Receive() error #5 (r=%d)", Shows::kAttempt,
        "VIDID> DoWrite() wrong reply #5 (r=%d)"),
    Put(0, kDle, kAck, "VIDID> DoWrite() Send() error #6 (r=%d)"),
};

// The messages are printf formats with arguments chosen by the row's kind;
// a format whose conversions do not match them must not build.
constexpr int Conversions(const char *format) {
    int n = 0;
    for (const char *c = format; *c != '\0'; ++c) {
        if (*c != '%') continue;
        if (c[1] == '%') {
            ++c;
        } else {
            ++n;
        }
    }
    return n;
}

constexpr bool FormatsFit(std::span<const Step> steps) {
    for (const Step &step : steps) {
        if (step.failure != nullptr && Conversions(step.failure) != 1) return false;
        if (step.action != Action::kReceive && step.action != Action::kTestFrame) continue;
        if (step.tested == 0) continue;
        switch (step.shows) {
            case Shows::kAttempt:
                if (Conversions(step.wrongReply) != 1) return false;
                break;
            case Shows::kFirstByte:
                if (Conversions(step.wrongReply) != 2) return false;
                break;
            case Shows::kNoteThenBytes:
                if (step.tested > 3 || Conversions(step.wrongReply) != 0 ||
                    Conversions(step.seen) != step.tested + 1) {
                    return false;
                }
                break;
        }
    }
    return true;
}

static_assert(FormatsFit(kReadDBAddrSteps));
static_assert(FormatsFit(kReadFromToAddrSteps));
static_assert(FormatsFit(kWriteSteps));

struct Run {
    std::span<const Step> steps;
    std::span<const std::uint8_t> payload;
    std::int32_t body;            // length of the data frame's body; 0 without one
    std::uint32_t dbNumber;       // what kDbNumber stands for
    std::uint16_t *startAddress;  // where a givesAddress row puts the address
    std::uint32_t attempt;
};

void LogWrongReply(const Step &step, const std::uint8_t *reply, int r) {
    const unsigned b0 = reply[0];
    switch (step.shows) {
        case Shows::kAttempt:
            Log(kLogTrace, step.wrongReply, r);
            return;
        case Shows::kFirstByte:
            Log(kLogTrace, step.wrongReply, b0, r);
            return;
        case Shows::kNoteThenBytes:
            Log(kLogTrace, "%s", step.wrongReply);
            if (step.tested == 1) Log(kLogTrace, step.seen, b0, r);
            if (step.tested == 2) Log(kLogTrace, step.seen, b0, unsigned{reply[1]}, r);
            if (step.tested == 3) {
                Log(kLogTrace, step.seen, b0, unsigned{reply[1]}, unsigned{reply[2]}, r);
            }
            return;
    }
}

bool ReplyFits(const Step &step, const std::uint8_t *reply, const Run &run) {
    for (std::uint8_t i = 0; i < step.tested; ++i) {
        const std::int16_t want = step.expect[i];
        if (want == kAny) continue;
        const bool fits = want == kDbNumber ? std::uint32_t{reply[i]} == run.dbNumber
                                            : reply[i] == static_cast<std::uint8_t>(want);
        if (!fits) return false;
    }
    return !step.closedByDleEtx || (reply[run.body] == kDle && reply[run.body + 1] == kEtx);
}

// Walks the steps; the first failure logs its message(s) and ends the dialogue.
int Walk(const Run &run, ChannelContext &context) {
    const int r = static_cast<int>(run.attempt & 0xFFFFU);
    for (const Step &step : run.steps) {
        const std::int32_t at = step.atBodyEnd ? run.body : step.at;
        const std::int32_t count = step.countIsBody ? run.body : step.count;
        int result = 0;
        switch (step.action) {
            case Action::kSend:
                std::memcpy(context.txBuffer + at, step.bytes.data(),
                            static_cast<std::size_t>(count));
                result = Send(context.txBuffer + at, count, context);
                break;
            case Action::kSendPayload:
                std::memcpy(context.txBuffer + at, run.payload.data(), run.payload.size());
                result = SendDupDLE(context.txBuffer + at, count, context);
                break;
            case Action::kReceive: {
                // A short receive fails the step whatever did arrive.
                std::int32_t arrived = count;
                result = Receive(context.rxBuffer + at, arrived, context.portHandle);
                break;
            }
            case Action::kReceiveDupDLE:
                result = ReceiveDupDLE(context.rxBuffer + at, count, context.portHandle);
                break;
            case Action::kTestFrame:
                break;
        }
        if (result != 0) {
            Log(kLogTrace, step.failure, r);
            return result;
        }
        const std::uint8_t *reply = context.rxBuffer + at;
        if (step.tested != 0 && !ReplyFits(step, reply, run)) {
            LogWrongReply(step, reply, r);
            return 1;
        }
        if (step.givesAddress) {
            *run.startAddress = WordAt(reply + 1, 0);
        }
    }
    return 0;
}

}  // namespace

int ReadDBAddr(std::uint32_t dbNumber, std::uint16_t &startAddress, ChannelContext &context,
               std::uint32_t attempt) {
    const std::uint8_t payload[] = {0x01, static_cast<std::uint8_t>(dbNumber & 0xFFU)};
    return Walk({kReadDBAddrSteps, payload, kDbFrameBody, dbNumber, &startAddress, attempt},
                context);
}

int ReadFromToAddr(std::uint16_t fromAddress, std::uint16_t wordCount, ChannelContext &context,
                   std::uint32_t attempt) {
    const auto toAddress = static_cast<std::uint16_t>(fromAddress + 2U * wordCount - 1U);
    const std::uint8_t payload[] = {
        static_cast<std::uint8_t>(fromAddress >> 8), static_cast<std::uint8_t>(fromAddress & 0xFFU),
        static_cast<std::uint8_t>(toAddress >> 8), static_cast<std::uint8_t>(toAddress & 0xFFU)};
    // Five zero bytes ahead of the words.
    const auto body = static_cast<std::int32_t>(2 * wordCount + kFirstWordOffset);
    return Walk({kReadFromToAddrSteps, payload, body, 0, nullptr, attempt}, context);
}

int WriteDialogue(std::uint16_t address, std::uint16_t value, ChannelContext &context,
                  std::uint32_t attempt) {
    const std::uint8_t payload[] = {
        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFFU),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFFU)};
    return Walk({kWriteSteps, payload, 0, 0, nullptr, attempt}, context);
}

}  // namespace vidid
