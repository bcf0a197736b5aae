// SPDX-License-Identifier: MIT
// The gate address parsers on any text. Input: the gate type and the block
// size (one byte each), then the text, which ends at the first NUL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/channel.h"
#include "fuzz_line.h"

using vidid::fuzz::Fail;
using vidid::testing::TestPlatform;

namespace {

constexpr std::uint32_t kUntouched = 0xDEADBEEF;

ParseRecord Fresh(const char *text, std::int32_t gateType, std::int32_t blockSize) {
    ParseRecord record{};
    record.addressText = text;
    record.gateType = gateType;
    record.blockSize = blockSize;
    record.dbNumber = kUntouched;
    record.word48 = kUntouched;
    record.wordNumber = kUntouched;
    record.bitNumber = static_cast<std::int32_t>(kUntouched);
    record.word16 = kUntouched;
    return record;
}

std::int32_t Call(std::uint32_t operation, ParseRecord &record) {
    return vidid::host::Channel(NuvMain, 0).Call(operation, &record);
}

bool Written(std::uint32_t field) { return field != kUntouched; }

// How far a refusal got, by its message: the outputs written before it.
struct Refusal {
    const char *prefix;
    bool constants, db, word, bit;
};
constexpr Refusal kRefusals[] = {
    {"VIDID> Parse() Illegal character ", false, false, false, false},
    {"VIDID> Parse() Illegal DB number", true, false, false, false},
    {"VIDID> Parse() Illegal nibble address", true, true, false, false},
    {"VIDID> Parse() Illegal bitnumber", true, true, true, false},
    {"VIDID> SingleParse() Gate type should be", true, true, true, true},
    {"VIDID> BlockParse() ", true, true, true, true},
};

void CheckRecord(std::uint32_t operation, const std::string &text, std::int32_t result,
                 const ParseRecord &r) {
    const auto &messages = TestPlatform::Get().messages;
    if (result != NUV_DONE && result != NUV_REFUSED) Fail("parser returned %d", result);
    if (messages.size() != (result == NUV_DONE ? 0U : 1U)) {
        Fail("operation %u on '%s' returned %d with %zu messages", operation, text.c_str(), result,
             messages.size());
    }
    if (result == NUV_DONE) {
        if (r.word48 != 48 || r.word16 != 16) Fail("constants not set for '%s'", text.c_str());
        if (r.dbNumber > 255 || r.wordNumber > 255 || r.bitNumber < -1 || r.bitNumber > 15) {
            Fail("'%s' accepted as DB %u word %u bit %d", text.c_str(), r.dbNumber, r.wordNumber,
                 r.bitNumber);
        }
        // The first six characters are the two numbers, three digits each.
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03u%03u", r.dbNumber, r.wordNumber);
        if (text.compare(0, 6, digits) != 0) {
            Fail("'%s' accepted as DB %u word %u", text.c_str(), r.dbNumber, r.wordNumber);
        }
        if (operation == NUV_BLOCK_ADDRESS_PARSER && r.bitNumber != -1) {
            Fail("'%s' accepted as a block with bit %d", text.c_str(), r.bitNumber);
        }
        return;
    }
    const std::string &message = messages.front().text;
    const Refusal *refusal =
        std::find_if(std::begin(kRefusals), std::end(kRefusals),
                     [&](const Refusal &each) { return message.rfind(each.prefix, 0) == 0; });
    if (refusal == std::end(kRefusals)) Fail("unknown refusal '%s'", message.c_str());
    if (refusal == std::begin(kRefusals)) {
        // The message shows the working copy: the text padded to nine
        // characters, and never more than eleven of them.
        const std::size_t open = message.find(" in '") + 5;
        const std::string shown = message.substr(open, message.size() - open - 1);
        std::string padded = text;
        if (padded.size() < 9) padded.resize(9, ' ');
        if (shown.size() < 9 || shown.size() > 11 || padded.compare(0, shown.size(), shown) != 0) {
            Fail("'%s' refused with '%s'", text.c_str(), message.c_str());
        }
    }
    const bool constants = Written(r.word48) && Written(r.word16);
    if (constants != refusal->constants || Written(r.dbNumber) != refusal->db ||
        Written(r.wordNumber) != refusal->word ||
        Written(static_cast<std::uint32_t>(r.bitNumber)) != refusal->bit) {
        Fail("'%s' refused with '%s' wrote the wrong outputs", text.c_str(), message.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const auto gateType = static_cast<std::int32_t>(static_cast<std::int8_t>(data[0]) % 8);
    const std::int32_t blockSize = static_cast<std::int8_t>(data[1]) * 3;  // -384 to 381
    const auto *begin = reinterpret_cast<const char *>(data + 2);
    const std::size_t length = strnlen(begin, size - 2);
    // Exactly the text and its terminator: the parser must not read past it.
    const std::unique_ptr<char[]> text(new char[length + 1]);
    std::memcpy(text.get(), begin, length);
    text[length] = '\0';
    const std::string copy(text.get(), length);

    for (const std::uint32_t operation : {NUV_SINGLE_ADDRESS_PARSER, NUV_BLOCK_ADDRESS_PARSER}) {
        TestPlatform::Get().Reset();
        ParseRecord record = Fresh(text.get(), gateType, blockSize);
        const std::int32_t result = Call(operation, record);
        CheckRecord(operation, copy, result, record);
    }
    return 0;
}
