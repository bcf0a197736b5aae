// SPDX-License-Identifier: MIT
// The gateway's pieces without sockets, as tables: what a request PDU decodes
// to (or the exception it gets first), the answers, the frame's header, which
// line a unit id reaches, how a range splits by DB, which bits a mask write
// touches, and the values of --write-db and --listen.
#include <gtest/gtest.h>

#include <bitset>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "commands/serve_options.h"
#include "gateway/modbus/frame.h"
#include "gateway/modbus/map.h"
#include "gateway/request.h"

namespace {

namespace modbus = vidid::cli::gateway::modbus;
using vidid::cli::gateway::DbSpan;
using vidid::cli::gateway::LineRequest;
using Bytes = std::vector<std::uint8_t>;

// One request PDU and what must come of it. For a row with an exception, the kind, word and count
// are fillers that the test does not compare.
struct DecodeCase {
    const char *name;
    Bytes pdu;
    modbus::Exception exception;  // kNoException: a request to run
    LineRequest::Kind kind;
    std::uint32_t word;
    std::uint32_t count;
};

TEST(GatewayMap, RequestsDecodeToTheLinesRequestOrTheirException) {
    using Kind = LineRequest::Kind;
    for (const DecodeCase &c : {
             // A PDU is the function code, then two-byte fields with the high byte first. Here the
             // address is 0x0503 and the count 4. The address is the word number itself: 0x503 is
             // 5 * 256 + 3, word 3 of DB 5.
             DecodeCase{"read holding", {3, 0x05, 0x03, 0, 4}, modbus::kNoException, Kind::kReadWords, 0x503, 4},
             DecodeCase{"read input", {4, 0, 0, 0, 125}, modbus::kNoException, Kind::kReadWords, 0, 125},
             DecodeCase{"126 registers", {3, 0, 0, 0, 126}, modbus::kIllegalValue, Kind::kReadWords, 0, 0},
             DecodeCase{"no registers", {3, 0, 0, 0, 0}, modbus::kIllegalValue, Kind::kReadWords, 0, 0},
             DecodeCase{"past the last register", {3, 0xFF, 0xFF, 0, 2}, modbus::kIllegalAddress, Kind::kReadWords, 0, 0},
             DecodeCase{"the last register", {3, 0xFF, 0xFF, 0, 1}, modbus::kNoException, Kind::kReadWords, 0xFFFF, 1},
             DecodeCase{"cut short", {3, 0, 0, 0}, modbus::kIllegalValue, Kind::kReadWords, 0, 0},
             DecodeCase{"write one", {6, 0x05, 0x03, 0x12, 0x34}, modbus::kNoException, Kind::kWriteWords, 0x503, 1},
             DecodeCase{"write two", {16, 0, 8, 0, 2, 4, 0, 1, 0, 2}, modbus::kNoException, Kind::kWriteWords, 8, 2},
             DecodeCase{"byte count off", {16, 0, 8, 0, 2, 3, 0, 1, 0}, modbus::kIllegalValue, Kind::kWriteWords, 0, 0},
             DecodeCase{"124 to write", {16, 0, 0, 0, 124, 248}, modbus::kIllegalValue, Kind::kWriteWords, 0, 0},
             DecodeCase{"mask write", {22, 0x05, 0x03, 0xFF, 0xEF, 0x00, 0x10}, modbus::kNoException, Kind::kWriteBits, 0x503, 1},
             DecodeCase{"coils", {1, 0, 0, 0, 1}, modbus::kIllegalFunction, Kind::kReadWords, 0, 0},
             DecodeCase{"a read with a byte too many", {3, 0, 0, 0, 1, 0}, modbus::kIllegalValue, Kind::kReadWords, 0, 0},
             DecodeCase{"write one cut short", {6, 0, 0, 0}, modbus::kIllegalValue, Kind::kWriteWords, 0, 0},
             DecodeCase{"write two and a byte more", {16, 0, 8, 0, 2, 4, 0, 1, 0, 2, 0}, modbus::kIllegalValue, Kind::kWriteWords, 0, 0},
             DecodeCase{"mask write and a byte more", {22, 0, 0, 0xFF, 0xEF, 0, 0x10, 0}, modbus::kIllegalValue, Kind::kWriteBits, 0, 0},
             DecodeCase{"nothing", {}, modbus::kIllegalFunction, Kind::kReadWords, 0, 0},
         }) {
        const modbus::Decoded decoded = modbus::Decode(c.pdu);
        EXPECT_EQ(static_cast<int>(decoded.exception), static_cast<int>(c.exception)) << c.name;
        // A decoded PDU holds either a request or an exception, not both. This must be an
        // assertion that stops the test, because the lines below take the request out of the
        // optional.
        ASSERT_EQ(decoded.request.has_value(), c.exception == modbus::kNoException) << c.name;
        if (!decoded.request) continue;
        const LineRequest line = modbus::ToLine(*decoded.request);
        EXPECT_EQ(static_cast<int>(line.kind), static_cast<int>(c.kind)) << c.name;
        EXPECT_EQ(line.word, c.word) << c.name;
        // A write has a count too: 1 for a single register and for a mask write, and the number of
        // registers for function 16.
        EXPECT_EQ(line.count, c.count) << c.name;
    }
    // The table compares no values, so this checks them. The second register's bytes 0x10 and 2
    // differ, so a swapped order would show: it would give 0x0210 and not 0x1002.
    const LineRequest two = modbus::ToLine(*modbus::Decode(Bytes{16, 0, 8, 0, 2, 4, 0, 1, 0x10, 2}).request);
    EXPECT_EQ(two.values, (std::vector<std::uint16_t>{1, 0x1002}));
}

// A request, the registers the line returned for it, and the whole answer PDU expected. A write
// returns no registers, so its values are empty.
struct AnswerCase {
    const char *name;
    Bytes request;
    std::vector<std::uint16_t> values;  // a read's
    Bytes answer;
};

TEST(GatewayMap, AnAnswerCarriesAReadsRegistersOrEchoesTheWrite) {
    for (const AnswerCase &c : {
             // A read's answer is the function code, the number of data bytes and the registers
             // with the high byte first: two registers make 4 bytes. The two single-register
             // writes are echoed whole, while function 16 answers with its address and count
             // alone, so its ten bytes become five.
             AnswerCase{"read two", {3, 0x05, 0x03, 0, 2}, {0x1234, 0xABCD}, {3, 4, 0x12, 0x34, 0xAB, 0xCD}},
             AnswerCase{"read input", {4, 0, 0, 0, 1}, {7}, {4, 2, 0, 7}},
             AnswerCase{"write one", {6, 0x05, 0x03, 0x12, 0x34}, {}, {6, 0x05, 0x03, 0x12, 0x34}},
             AnswerCase{"write two", {16, 0, 8, 0, 2, 4, 0, 1, 0, 2}, {}, {16, 0, 8, 0, 2}},
             AnswerCase{"mask write", {22, 0x05, 0x03, 0xFF, 0xEF, 0, 0x10}, {}, {22, 0x05, 0x03, 0xFF, 0xEF, 0, 0x10}},
         }) {
        const modbus::Decoded decoded = modbus::Decode(c.request);
        // AnswerPdu is built from the decoded request, so a row that does not decode must stop
        // here.
        ASSERT_TRUE(decoded.request.has_value()) << c.name;
        EXPECT_EQ(modbus::AnswerPdu(*decoded.request, c.values), c.answer) << c.name;
    }
    // Bit 7 is set once: a function code that has it keeps its value.
    EXPECT_EQ(modbus::ExceptionPdu(3, modbus::kIllegalAddress), (Bytes{0x83, 0x02}));
    EXPECT_EQ(modbus::ExceptionPdu(0, modbus::kIllegalFunction), (Bytes{0x80, 0x01}));
    // 0x81 has bit 7 already. Adding 0x80 to it would run over a byte and leave 0x01, so the bit
    // has to be set, not added.
    EXPECT_EQ(modbus::ExceptionPdu(0x81, modbus::kIllegalFunction), (Bytes{0x81, 0x01}));
}

// Seven header bytes and the part of the complaint that HeaderFault must give. The parts end with
// a comma so that the number is matched whole: "length field 1," is not found in a message about
// 12.
struct HeaderCase {
    const char *name;
    Bytes header;
    const char *fault;  // part of it; "" when the header can begin a request
};

TEST(GatewayFrame, AHeaderBeginsARequestOfOneTo253Bytes) {
    for (const HeaderCase &c : {
             // The fields are transaction id, protocol id and length, two bytes each, then the
             // unit id. The length counts the unit id as well as the PDU, so 6 means a PDU of 5
             // bytes, and PDUs of 1 to 253 bytes give lengths of 2 to 254.
             HeaderCase{"a read", {0x12, 0x34, 0, 0, 0, 6, 1}, ""},
             HeaderCase{"the shortest PDU", {0, 1, 0, 0, 0, 2, 1}, ""},
             HeaderCase{"the longest PDU", {0, 1, 0, 0, 0, 254, 1}, ""},
             HeaderCase{"no PDU", {0, 1, 0, 0, 0, 1, 1}, "length field 1,"},
             HeaderCase{"a PDU too long", {0, 1, 0, 0, 0, 255, 1}, "length field 255,"},
             HeaderCase{"a length beyond any frame", {0, 1, 0, 0, 0xFF, 0xFF, 1}, "length field 65535,"},
             HeaderCase{"another protocol", {0, 1, 0, 7, 0, 6, 1}, "protocol id 7,"},
         }) {
        // The span has a fixed size, so the 7 given here must equal kHeaderBytes, and each row
        // must hold that many bytes.
        const modbus::Header header =
            modbus::ParseHeader(std::span<const std::uint8_t, modbus::kHeaderBytes>(c.header.data(), 7));
        const std::string fault = modbus::HeaderFault(header);
        EXPECT_EQ(fault.empty(), std::string(c.fault).empty()) << c.name << ": " << fault;
        // An empty part is found in every string, so for a good header this line passes whatever
        // the message is. The line above is the one that demands an empty fault.
        EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
    }
    // The fields are transaction id 0x1234, protocol 0, length 6 and unit 9. The request's length
    // of 6 must not be carried over: the answer's PDU has 4 bytes, so its length is 4 + 1 = 5.
    const modbus::Header request{0x1234, 0, 6, 9};
    EXPECT_EQ(modbus::Frame(request, Bytes{3, 2, 0, 1}),
              (Bytes{0x12, 0x34, 0, 0, 0, 5, 9, 3, 2, 0, 1}))
        << "the answer keeps the transaction and unit ids and counts its own length";
}

// A unit id from a request, the ids of the gateway's lines, and the index of the line that must
// take it. The index counts from 0 in the order of the lines.
struct RouteCase {
    const char *name;
    std::uint8_t unit;
    std::vector<std::optional<std::uint8_t>> lines;  // each line's unit id
    std::optional<std::size_t> line;                 // none: 0A
};

TEST(GatewayMap, AUnitIdReachesItsLineAndZeroAnd255TheGatewaysOneLine) {
    constexpr auto kAny = std::nullopt;
    for (const RouteCase &c : {
             // A line without an id takes whatever unit comes. With an id it takes that unit, and
             // also 0 and 255 as long as it is the one line. With two lines, 0 and 255 name
             // neither of them, so they are refused and not sent to the first.
             RouteCase{"one line without an id takes 7", 7, {kAny}, 0},
             RouteCase{"one line without an id takes 0", 0, {kAny}, 0},
             RouteCase{"its id", 7, {7}, 0},
             RouteCase{"0 is the gateway, its one line", 0, {7}, 0},
             RouteCase{"255 likewise", 255, {7}, 0},
             RouteCase{"another id", 8, {7}, std::nullopt},
             RouteCase{"1 beside 7", 1, {7}, std::nullopt},
             RouteCase{"the line with the id, of two", 9, {7, 9}, 1},
             RouteCase{"0 on two lines is no line", 0, {7, 9}, std::nullopt},
             RouteCase{"255 on two lines is no line", 255, {7, 9}, std::nullopt},
             RouteCase{"another id on two lines", 8, {7, 9}, std::nullopt},
         }) {
        const modbus::UnitRoute route = modbus::RouteUnit(c.unit, c.lines);
        EXPECT_EQ(route.line, c.line) << c.name;
        // A route has a line or an exception. When a line is found the exception must be 0, so the
        // caller can test either one.
        EXPECT_EQ(static_cast<int>(route.exception),
                  c.line ? 0 : static_cast<int>(modbus::kPathUnavailable))
            << c.name;
    }
}

// A range of words and the pieces it must split into. Each piece is written as DB, number of
// words, and offset into the range.
struct SpanCase {
    const char *name;
    std::uint32_t word;
    std::uint32_t count;
    std::vector<DbSpan> spans;
};

// Turns the spans into tuples, which compare field by field and which gtest can print, so a failed
// row shows its numbers.
std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> Rows(
    const std::vector<DbSpan> &spans) {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> rows;
    for (const DbSpan &span : spans) rows.emplace_back(span.db, span.count, span.offset);
    return rows;
}

TEST(GatewayMap, ARangeSplitsAtEveryDbBoundary) {
    for (const SpanCase &c : {
             // The offset tells where a piece's words go in the whole result. In the last row the
             // range starts at word 255 of DB 1: 1 word there, 256 in DB 2 and 1 in DB 3 add up to
             // 258, and the last piece starts at offset 1 + 256 = 257.
             SpanCase{"inside one DB", 5 * 256 + 3, 4, {{5, 4, 0}}},
             SpanCase{"a whole DB", 5 * 256, 256, {{5, 256, 0}}},
             SpanCase{"across one boundary", 5 * 256 + 254, 4, {{5, 2, 0}, {6, 2, 2}}},
             SpanCase{"the last words", 255 * 256 + 255, 1, {{255, 1, 0}}},
             SpanCase{"three DBs", 1 * 256 + 255, 258, {{1, 1, 0}, {2, 256, 1}, {3, 1, 257}}},
         }) {
        EXPECT_EQ(Rows(vidid::cli::gateway::SpansByDb(c.word, c.count)), Rows(c.spans)) << c.name;
    }
}

// The two masks of a Modbus mask write and the single-bit changes they must become.
struct MaskCase {
    const char *name;
    std::uint16_t andMask;
    std::uint16_t orMask;
    std::vector<std::pair<std::uint32_t, bool>> bits;  // in the order written
};

TEST(GatewayMap, AMaskWriteTouchesTheBitsItsAndMaskLeavesZeroLowestFirst) {
    for (const MaskCase &c : {
             // A zero in the AND mask picks the bit, and the OR mask gives its new value. 0x7FFE
             // is zero at bits 0 and 15, and 0x8000 sets bit 15 alone, so bit 0 is cleared and bit
             // 15 set. With 0xFFFF no bit is picked, and there is nothing to write.
             MaskCase{"set bit 4", 0xFFEF, 0x0010, {{4, true}}},
             MaskCase{"clear bit 4", 0xFFEF, 0x0000, {{4, false}}},
             MaskCase{"two bits", 0x7FFE, 0x8000, {{0, false}, {15, true}}},
             MaskCase{"keep everything", 0xFFFF, 0xFFFF, {}},
             // An OR bit where the AND mask keeps the bit is no change.
             MaskCase{"or beside a kept bit", 0xFFFE, 0x0003, {{0, true}}},
         }) {
        std::vector<std::pair<std::uint32_t, bool>> bits;
        for (const auto &bit : modbus::MaskBits(c.andMask, c.orMask)) bits.emplace_back(bit.bit, bit.set);
        // Vectors compare in order, so this checks the sequence from the lowest bit up as well as
        // the set of bits.
        EXPECT_EQ(bits, c.bits) << c.name;
    }
}

struct DbListCase {
    const char *text;
    std::vector<std::uint32_t> dbs;  // empty with error
    const char *error;               // part of the reason, "" when it parses
};

TEST(ServeOptions, WriteDbTakesNumbersAndRangesUpTo255) {
    for (const DbListCase &c : {
             // Both ends of a range belong to it, so 10-12 is three DBs, and a number may be
             // hexadecimal. A range written backwards is refused with its text in the reason, and
             // does not count as an empty range.
             DbListCase{"5", {5}, ""},
             DbListCase{"5,10-12", {5, 10, 11, 12}, ""},
             DbListCase{"0x10", {16}, ""},
             DbListCase{"255", {255}, ""},
             DbListCase{"256", {}, "'256' is neither"},
             DbListCase{"12-10", {}, "'12-10' is neither"},
             DbListCase{"5,", {}, "ends with a comma"},
             DbListCase{"", {}, "empty"},
             DbListCase{"a", {}, "'a' is neither"},
         }) {
        std::bitset<256> dbs;
        std::string error;
        const bool ok = vidid::cli::ParseDbList(c.text, dbs, error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.text << ": " << error;
        // After a refusal just the reason is checked. The test makes no promise about what dbs
        // holds then, so a caller should not rely on it.
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
            continue;
        }
        // The whole set of 256 is compared, so a DB set by mistake fails the row as surely as one
        // left out.
        std::bitset<256> expected;
        for (const std::uint32_t db : c.dbs) expected.set(db);
        EXPECT_EQ(dbs, expected) << c.text;
    }
}

struct ListenCase {
    const char *text;
    const char *host;  // "" when refused
    std::uint16_t port;
};

using ListenParser = bool (*)(std::string_view, std::string &, std::uint16_t &, std::string &);

// Runs one row against either parser, which is why both must keep the signature of ListenParser. A
// refused row must give a reason, but its host and port are not looked at.
void CheckListen(ListenParser parse, const ListenCase &c) {
    std::string host;
    std::uint16_t port = 0;
    std::string error;
    const bool ok = parse(c.text, host, port, error);
    EXPECT_EQ(ok, std::string(c.host) != "") << c.text << ": " << error;
    if (!ok) {
        EXPECT_FALSE(error.empty()) << c.text;
        return;
    }
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
}

TEST(ServeOptions, ListenTakesAnAddressAndAPort) {
    for (const ListenCase &c : {
             // Brackets set an IPv6 address apart from its port and are taken off the host.
             // Without them "::1:502" could be read in more than one way, so it is refused. A host
             // must be given, and the port must fit 16 bits: 65535 passes and 65536 does not. Port
             // 0 is accepted, which leaves the choice of a free port to the system.
             ListenCase{"127.0.0.1:1502", "127.0.0.1", 1502},
             ListenCase{"[::1]:502", "::1", 502},
             ListenCase{"localhost:0", "localhost", 0},
             ListenCase{"0.0.0.0:65535", "0.0.0.0", 65535},
             ListenCase{"127.0.0.1:65536", "", 0},
             ListenCase{":1502", "", 0},
             ListenCase{"127.0.0.1", "", 0},
             ListenCase{"::1:502", "", 0},
             ListenCase{"[::1]502", "", 0},
         }) {
        CheckListen(vidid::cli::ParseListen, c);
    }
}

// --metrics takes what --listen does, and a bare port on loopback.
TEST(ServeOptions, MetricsTakesAnAddressAndAPortOrABarePortOnLoopback) {
    for (const ListenCase &c : {
             ListenCase{"9502", "127.0.0.1", 9502},
             ListenCase{"0", "127.0.0.1", 0},
             ListenCase{"[::1]:9502", "::1", 9502},
             ListenCase{"0.0.0.0:9502", "0.0.0.0", 9502},
             ListenCase{"70000", "", 0},
             ListenCase{"", "", 0},
             ListenCase{"-1", "", 0},
         }) {
        CheckListen(vidid::cli::ParseMetricsListen, c);
    }
}

}  // namespace
