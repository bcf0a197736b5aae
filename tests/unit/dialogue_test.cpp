// SPDX-License-Identifier: MIT
// The three controller dialogues on the line: the bytes and pieces each step
// sends and receives, and the message and result of every way a step fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plc/dialogue.h"
#include "support/sim_peer.h"
#include "support/test_platform.h"

namespace {

using namespace vidid::testing;
using vidid::ChannelContext;
using Texts = std::vector<std::string>;

// What the frames of the controller hold before DLE doubling.
Bytes DbBody(std::uint8_t db, std::uint16_t start) {
    return {0x00, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start & 0xFF),
            0x70, 0x70, 0x41, db, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
}
Bytes Frame(const Bytes &body) { return Concat({Doubled(body), {0x10, 0x03}}); }
Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

class Dialogue : public ::testing::Test {
protected:
    void SetUp() override { TestPlatform::Get().Reset(); }
    static Texts Writes() { return TestPlatform::Get().CallsOn("Write"); }
    static Texts Reads() { return TestPlatform::Get().CallsOn("Read"); }
    static Texts Messages() { return TestPlatform::Get().MessageTexts(); }
};

TEST_F(Dialogue, ReadDBAddrWorkedExample) {
    OpenChannel channel;
    const Bytes frame = {0x00, 0x02, 0x00, 0x70, 0x70, 0x41, 0x05, 0xA1, 0xA2,
                         0xA3, 0xA4, 0xA5, 0xA6, 0x10, 0x03};
    channel.Answer({
        {{0x02}, {0x10, 0x06}},
        {{0x1A}, {0x02}},
        {{0x10, 0x06}, {0x16, 0x10, 0x03}},
        {{0x10, 0x06, 0x01, 0x05, 0x10, 0x04}, {0x10, 0x06, 0x02}},
        {{0x10, 0x06}, frame},
        {{0x10, 0x06}, {0x02}},
        {{0x10, 0x06}, {0x12, 0x10, 0x03}},
        {{0x10, 0x06}, {}},
    });
    std::uint16_t start = 0;
    ASSERT_EQ(vidid::ReadDBAddr(5, start, channel.context, 1), 0)
        << ::testing::PrintToString(Messages());
    EXPECT_EQ(start, 512);
    EXPECT_TRUE(channel.controller->Done());
    EXPECT_TRUE(Messages().empty());
    // One platform write per piece, the payload included.
    EXPECT_EQ(Writes(), (Texts{"Write 02", "Write 1A", "Write 10 06", "Write 10 06", "Write 01 05",
                               "Write 10 04", "Write 10 06", "Write 10 06", "Write 10 06",
                               "Write 10 06"}));
    EXPECT_EQ(Reads(), (Texts{"Read 2 -> 10 06", "Read 1 -> 02", "Read 3 -> 16 10 03",
                              "Read 3 -> 10 06 02", "Read 13 -> " + Hex(frame.data(), 13),
                              "Read 2 -> 10 03", "Read 1 -> 02", "Read 3 -> 12 10 03"}));
    EXPECT_EQ(Hex(channel.context.txBuffer, 6), "10 06 01 05 10 04");
}

TEST_F(Dialogue, ReadDBAddrDoublesDb16AndCollapsesTheReply) {
    OpenChannel channel;
    channel.Answer(DbQuery(16, 0x1010));
    std::uint16_t start = 0;
    ASSERT_EQ(vidid::ReadDBAddr(16, start, channel.context, 1), 0)
        << ::testing::PrintToString(Messages());
    EXPECT_EQ(start, 0x1010);
    EXPECT_EQ(Writes()[4], "Write 01 10 10");
    // Address and DB bytes arrive doubled; the field is read in pieces that
    // never pass its end, so the DLE ETX is left for its own receive. The
    // closing DC2 DLE ETX lands on the frame's first three bytes.
    EXPECT_EQ(Hex(channel.context.rxBuffer, 15),
              "12 10 03 70 70 41 10 00 00 00 00 00 00 10 03");
}

TEST_F(Dialogue, ReadDBAddrOfANumberAbove255NeverMatchesTheReply) {
    OpenChannel channel;
    // The request carries the low byte; the controller answers for DB 5.
    channel.Answer(CutAt(DbQuery(5, 0x200), 5, DbFrame(5, 0x200)), true);
    std::uint16_t start = 0xBEEF;
    EXPECT_EQ(vidid::ReadDBAddr(261, start, channel.context, 1), 1);
    EXPECT_EQ(Writes()[4], "Write 01 05");
    EXPECT_EQ(Messages(), Texts{"VIDID> ReadDBAddr() wrong reply(0) #5 (r=1)"});
    EXPECT_EQ(start, 0xBEEF);
}

TEST_F(Dialogue, ReadFromToAddrWorkedExample) {
    OpenChannel channel;
    channel.Answer({
        {{0x02}, {0x10, 0x06}},
        {{0x04}, {0x02}},
        {{0x10, 0x06}, {0x16, 0x10, 0x03}},
        {{0x10, 0x06, 0x02, 0x04, 0x02, 0x07, 0x10, 0x04}, {0x10, 0x06, 0x02}},
        {{0x10, 0x06}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x10, 0x10, 0x10, 0x03}},
        {{0x10, 0x06}, {0x02}},
        {{0x10, 0x06}, {0x12, 0x10, 0x03}},
        {{0x10, 0x06}, {}},
    });
    ASSERT_EQ(vidid::ReadFromToAddr(0x204, 2, channel.context, 1), 0)
        << ::testing::PrintToString(Messages());
    EXPECT_TRUE(channel.controller->Done());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Writes()[4], "Write 02 04 02 07");
    // Every reply lands at byte 0, so the words behind the header survive the
    // closing DC2 DLE ETX.
    EXPECT_EQ(Hex(channel.context.rxBuffer, 11), "12 10 03 00 00 01 02 00 10 10 03");
    EXPECT_EQ(Hex(channel.context.txBuffer + 6, 2), "10 04");
}

TEST_F(Dialogue, ReadFromToAddrRequestsAndFrames) {
    struct Case {
        const char *name;
        std::uint16_t from;
        std::uint16_t count;
        const char *payloadOnLine;
    };
    const Case cases[] = {
        {"one word", 0x204, 1, "Write 02 04 02 05"},
        {"address byte DLE doubled", 0x210, 1, "Write 02 10 10 02 11"},
        {"run wraps past the top", 0xFFFE, 2, "Write FF FE 00 01"},
        {"no words", 0x204, 0, "Write 02 04 02 03"},
        {"255 words", 0x0100, 255, "Write 01 00 02 FD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestPlatform::Get().Reset();
        OpenChannel channel;
        std::vector<std::uint16_t> words;
        // Every word carries a DLE byte, so the whole field travels doubled.
        for (std::uint16_t i = 0; i < c.count; ++i) {
            words.push_back(static_cast<std::uint16_t>(0x1000 + i));
        }
        channel.Answer(MemoryRead(c.from, words));
        ASSERT_EQ(vidid::ReadFromToAddr(c.from, c.count, channel.context, 1), 0)
            << ::testing::PrintToString(Messages());
        EXPECT_EQ(Writes()[4], c.payloadOnLine);
        const std::uint8_t *rx = channel.context.rxBuffer;
        EXPECT_EQ(Hex(rx, 5), "12 10 03 00 00");
        for (std::size_t i = 0; i < words.size(); ++i) {
            ASSERT_EQ(rx[5 + 2 * i] << 8 | rx[6 + 2 * i], words[i]) << "word " << i;
        }
        EXPECT_EQ(Hex(rx + 5 + 2 * c.count, 2), "10 03");
    }
}

TEST_F(Dialogue, WriteDialogueWorkedExample) {
    OpenChannel channel;
    channel.Answer({
        {{0x02}, {0x10, 0x06}},
        {{0x03}, {0x02}},
        {{0x10, 0x06}, {0x16, 0x10, 0x03}},
        {{0x10, 0x06, 0x02, 0x06, 0x12, 0x34, 0x10, 0x04}, {0x10, 0x06, 0x02}},
        {{0x10, 0x06}, {0x12, 0x10, 0x03}},
        {{0x10, 0x06}, {}},
    });
    ASSERT_EQ(vidid::WriteDialogue(0x206, 0x1234, channel.context, 1), 0)
        << ::testing::PrintToString(Messages());
    EXPECT_TRUE(channel.controller->Done());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Writes(), (Texts{"Write 02", "Write 03", "Write 10 06", "Write 10 06",
                               "Write 02 06 12 34", "Write 10 04", "Write 10 06", "Write 10 06"}));
    EXPECT_EQ(Reads(), (Texts{"Read 2 -> 10 06", "Read 1 -> 02", "Read 3 -> 16 10 03",
                              "Read 3 -> 10 06 02", "Read 3 -> 12 10 03"}));
}

TEST_F(Dialogue, WriteDialogueDoublesEveryDleOfThePayload) {
    OpenChannel channel;
    channel.Answer(WordWrite(0x1010, 0x1010));
    ASSERT_EQ(vidid::WriteDialogue(0x1010, 0x1010, channel.context, 1), 0);
    EXPECT_EQ(Writes()[4], "Write 10 10 10 10 10 10 10 10");
    EXPECT_EQ(Writes()[5], "Write 10 04");
}

// ---- failures, step by step ------------------------------------------------

// The dialogues get attempt 0x10003: only its low 16 bits are printed.
constexpr std::uint32_t kAttempt = 0x10003;

using Run = int (*)(ChannelContext &context, std::uint16_t &startAddress);

int RunReadDBAddr(ChannelContext &context, std::uint16_t &start) {
    return vidid::ReadDBAddr(5, start, context, kAttempt);
}
int RunReadFromToAddr(ChannelContext &context, std::uint16_t &) {
    return vidid::ReadFromToAddr(0x204, 2, context, kAttempt);
}
int RunWriteDialogue(ChannelContext &context, std::uint16_t &) {
    return vidid::WriteDialogue(0x206, 0x1234, context, kAttempt);
}

struct DialogueUnderTest {
    const char *routine;
    Run run;
    Script good;
    std::vector<const char *> sendSteps;  // the label of each send, in order
};

const DialogueUnderTest &DbAddr() {
    static const DialogueUnderTest d{"ReadDBAddr", RunReadDBAddr, DbQuery(5, 0x200),
                                     {"1", "2", "3", "4.1", "4.2", "4.3", "5", "6", "7", "8"}};
    return d;
}
const DialogueUnderTest &FromTo() {
    static const DialogueUnderTest d{"ReadFromToAddr", RunReadFromToAddr,
                                     MemoryRead(0x204, {0x0102, 0x0010}),
                                     {"1", "2", "3", "4.1", "4.2", "4.3", "5", "6", "7", "8"}};
    return d;
}
const DialogueUnderTest &Write() {
    static const DialogueUnderTest d{"DoWrite", RunWriteDialogue, WordWrite(0x206, 0x1234),
                                     {"1", "2", "3", "4.1", "4.2", "4.3", "5", "6"}};
    return d;
}

TEST_F(Dialogue, EverySendThatFailsEndsTheDialogueWithItsStep) {
    for (const DialogueUnderTest *d : {&DbAddr(), &FromTo(), &Write()}) {
        for (std::size_t k = 1; k <= d->sendSteps.size(); ++k) {
            for (bool shortWrite : {false, true}) {
                const std::string label = d->sendSteps[k - 1];
                SCOPED_TRACE(std::string(d->routine) + " send #" + label +
                             (shortWrite ? " written short" : " failing"));
                TestPlatform::Get().Reset();
                OpenChannel channel;
                channel.Answer(d->good);
                std::vector<int> &fails =
                    shortWrite ? channel.device->shortWrites : channel.device->failWrites;
                fails = {static_cast<int>(k)};
                std::uint16_t start = 0xBEEF;
                EXPECT_EQ(d->run(channel.context, start), 2);
                EXPECT_EQ(Messages(), Texts{"VIDID> " + std::string(d->routine) +
                                            "() Send() error #" + label + " (r=3)"});
                EXPECT_EQ(TestPlatform::Get().messages[0].level, 8);
                EXPECT_EQ(Writes().size(), k) << "nothing may be sent after the failing piece";
                // Past the data frame's test the DB address is already there.
                if (d == &DbAddr()) {
                    EXPECT_EQ(start, k > 7 ? 0x200 : 0xBEEF);
                }
            }
        }
    }
}

struct ReplyFault {
    const char *name;
    std::size_t exchange;  // the controller answers this exchange with `answer`, then nothing
    Bytes answer;
    int result;
    Texts messages;
    bool startWritten = false;  // ReadDBAddr only
};

void ExpectReplyFaults(const DialogueUnderTest &d, const std::vector<ReplyFault> &faults) {
    for (const ReplyFault &f : faults) {
        SCOPED_TRACE(std::string(d.routine) + ": " + f.name);
        TestPlatform::Get().Reset();
        OpenChannel channel;
        const Script script = CutAt(d.good, f.exchange, f.answer);
        channel.Answer(script, true);
        std::uint16_t start = 0xBEEF;
        EXPECT_EQ(d.run(channel.context, start), f.result);
        EXPECT_EQ(TestPlatform::Get().MessageTexts(), f.messages);
        for (const Message &m : TestPlatform::Get().messages) EXPECT_EQ(m.level, 8) << m.text;
        EXPECT_EQ(Hex(channel.device->line), Hex(Questions(script)))
            << "nothing may be sent after the failing reply";
        EXPECT_EQ(start, f.startWritten ? 0x200 : 0xBEEF);
    }
}

TEST_F(Dialogue, ReadDBAddrReplyFaults) {
    const Bytes body = DbBody(5, 0x200);
    const auto db = [](const std::string &what) { return "VIDID> ReadDBAddr() " + what; };
    const auto waited = [](const std::string &what) {
        return "VIDID> ...Waited for " + what + " (r=3)";
    };
    ExpectReplyFaults(DbAddr(), {
        {"one byte of DLE ACK, then silence", 1, {0x10}, 2, {db("Receive() error #1 (r=3)")}},
        {"no STX", 2, {}, 2, {db("Receive() error #2 (r=3)")}},
        {"SYN DLE cut short", 3, {0x16, 0x10}, 2, {db("Receive() error #3 (r=3)")}},
        {"DLE ACK STX cut short", 4, {0x10, 0x06}, 2, {db("Receive() error #4 (r=3)")}},
        {"no data frame", 5, {}, 1, {db("Receive() error #5.1 (r=3)")}},
        {"data frame without DLE ETX", 5, Doubled(body), 2, {db("Receive() error #5.2 (r=3)")}},
        {"no STX after the frame", 6, {}, 2, {db("Receive() error #6 (r=3)")}, true},
        {"DC2 DLE cut short", 7, {0x12, 0x10}, 2, {db("Receive() error #7 (r=3)")}, true},
        {"DLE NAK for DLE ACK", 1, {0x10, 0x15}, 1,
         {db("wrong reply #1"), waited("DLE ACK but got 10 15")}},
        {"ETX for STX", 2, {0x03}, 1, {db("wrong reply #2"), waited("STX but got 3")}},
        {"first byte of SYN DLE ETX wrong", 3, {0x15, 0x10, 0x03}, 1,
         {db("wrong reply #3"), waited("SYN DLE ETX but got 15 10 3")}},
        {"last byte of SYN DLE ETX wrong", 3, {0x16, 0x10, 0x04}, 1,
         {db("wrong reply #3"), waited("SYN DLE ETX but got 16 10 4")}},
        {"DLE ACK ETX for DLE ACK STX", 4, {0x10, 0x06, 0x03}, 1,
         {db("wrong reply #4"), waited("DLE ACK STX but got 10 6 3")}},
        {"frame byte 0 not 0", 5, Frame(With(body, 0, 0x05)), 1, {db("wrong reply(5) #5 (r=3)")}},
        {"frame byte 3 not 70", 5, Frame(With(body, 3, 0x71)), 1, {db("wrong reply(0) #5 (r=3)")}},
        {"frame byte 4 not 70", 5, Frame(With(body, 4, 0x07)), 1, {db("wrong reply(0) #5 (r=3)")}},
        {"frame byte 5 not 41", 5, Frame(With(body, 5, 0x42)), 1, {db("wrong reply(0) #5 (r=3)")}},
        {"frame of another DB", 5, Frame(With(body, 6, 0x06)), 1, {db("wrong reply(0) #5 (r=3)")}},
        {"frame closed by DLE EOT", 5, Concat({Doubled(body), {0x10, 0x04}}), 1,
         {db("wrong reply(0) #5 (r=3)")}},
        {"frame closed by DC2 ETX", 5, Concat({Doubled(body), {0x12, 0x03}}), 1,
         {db("wrong reply(0) #5 (r=3)")}},
        {"a DLE inside the frame not doubled", 5,
         {0x00, 0x02, 0x00, 0x70, 0x70, 0x41, 0x05, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x10, 0x03},
         1,
         {"VIDID> ReceiveDupDLE() error reading duplicated DLE", db("Receive() error #5.1 (r=3)")}},
        {"NAK for STX after the frame", 6, {0x15}, 1,
         {db("wrong reply #6"), waited("STX but got 15")}, true},
        {"DC2 DLE EOT for DC2 DLE ETX", 7, {0x12, 0x10, 0x04}, 1, {db("wrong reply(12) #7 (r=3)")},
         true},
    });
}

TEST_F(Dialogue, ReadFromToAddrReplyFaults) {
    const Bytes body = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x10};
    auto only = [](const char *step) {
        return Texts{std::string("VIDID> ReadFromToAddr() ") + step + " (r=3)"};
    };
    ExpectReplyFaults(FromTo(), {
        {"one byte of DLE ACK, then silence", 1, {0x10}, 2, only("Receive() error #1")},
        {"no STX", 2, {}, 2, only("Receive() error #2")},
        {"SYN only", 3, {0x16}, 2, only("Receive() error #3")},
        {"DLE ACK STX cut short", 4, {0x10, 0x06}, 2, only("Receive() error #4")},
        {"no data frame", 5, {}, 1, only("Receive() error #5.1")},
        {"data frame without DLE ETX", 5, Doubled(body), 2, only("Receive() error #5.2")},
        {"no STX after the frame", 6, {}, 2, only("Receive() error #6")},
        {"DC2 DLE cut short", 7, {0x12, 0x10}, 2, only("Receive() error #7")},
        {"DLE NAK for DLE ACK", 1, {0x10, 0x15}, 1, only("wrong reply #1")},
        {"ETX for STX", 2, {0x03}, 1, only("wrong reply #2")},
        {"SYN DLE EOT", 3, {0x16, 0x10, 0x04}, 1, only("wrong reply #3")},
        {"DLE ACK ETX", 4, {0x10, 0x06, 0x03}, 1, only("wrong reply #4")},
        {"header byte 4 not 0", 5, Frame(With(body, 4, 0x01)), 1, only("wrong reply #5")},
        {"a word more than asked", 5, Frame(Concat({body, {0x00, 0x07}})), 1,
         only("wrong reply #5")},
        {"a word less than asked", 5, Frame({0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02}), 1,
         {"VIDID> ReceiveDupDLE() error reading duplicated DLE",
          "VIDID> ReadFromToAddr() Receive() error #5.1 (r=3)"}},
        {"NAK for STX after the frame", 6, {0x15}, 1, only("wrong reply #6")},
        {"DC2 DLE EOT", 7, {0x12, 0x10, 0x04}, 1, only("wrong reply #7")},
    });
}

TEST_F(Dialogue, WriteDialogueReplyFaults) {
    auto only = [](const char *step) {
        return Texts{std::string("VIDID> DoWrite() ") + step + " (r=3)"};
    };
    ExpectReplyFaults(Write(), {
        {"one byte of DLE ACK, then silence", 1, {0x10}, 2, only("Receive() error #1")},
        {"no STX", 2, {}, 2, only("Receive() error #2")},
        {"SYN DLE cut short", 3, {0x16, 0x10}, 2, only("Receive() error #3")},
        {"no DLE ACK STX", 4, {}, 2, only("Receive() error #4")},
        {"DC2 only", 5, {0x12}, 2, only("Receive() error #5")},
        {"DLE NAK for DLE ACK", 1, {0x10, 0x15}, 1, only("wrong reply #1")},
        {"ACK for STX", 2, {0x06}, 1, only("wrong reply #2")},
        {"SYN DLE EOT", 3, {0x16, 0x10, 0x04}, 1, only("wrong reply #3")},
        {"DLE ACK ETX", 4, {0x10, 0x06, 0x03}, 1, only("wrong reply #4")},
        {"DC2 DLE EOT", 5, {0x12, 0x10, 0x04}, 1, only("wrong reply #5")},
    });
}

}  // namespace
