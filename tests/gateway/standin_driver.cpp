// SPDX-License-Identifier: MIT
// A stand-in for the driver, loaded by `vidid serve --library` in the tests
// of readiness and the watchdog: it answers like a controller that has every
// word (word N of DB D holds D x 256 + N until written), without a port, and
// holds ColdStart, a read or a write for as long as the file that
// VIDID_STANDIN_HOLD names exists, as a driver call that does not return.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "vidid/nuv.h"

namespace {

std::mutex wordsMutex;
std::uint16_t words[256 * 256];
bool wordsSet = false;

void HoldWhileAsked() {
    const char *hold = std::getenv("VIDID_STANDIN_HOLD");
    if (hold == nullptr || *hold == '\0') return;
    while (::access(hold, F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::uint16_t &Word(std::uint32_t db, std::uint32_t word) {
    if (!wordsSet) {
        for (std::uint32_t i = 0; i < 256 * 256; ++i) words[i] = static_cast<std::uint16_t>(i);
        wordsSet = true;
    }
    return words[(db & 0xFF) * 256 + (word & 0xFF)];
}

// "DDDWWW" or, with a bit, "DDDWWWBB".
std::int32_t Parse(ParseRecord &record) {
    unsigned db = 0;
    unsigned word = 0;
    unsigned bit = 0;
    const std::size_t length = std::strlen(record.addressText);
    if ((length != 6 && length != 8) ||
        std::sscanf(record.addressText, "%3u%3u%2u", &db, &word, &bit) < 2 || db > 255 ||
        word > 255 || bit > 15) {
        return NUV_REFUSED;
    }
    record.dbNumber = db;
    record.word48 = 48;
    record.wordNumber = word;
    record.bitNumber = length == 8 ? static_cast<std::int32_t>(bit) : -1;
    record.word16 = 16;
    return NUV_DONE;
}

std::int32_t Info(DriverInfo &info) {
    static const char kNames[] = "STANDIN \0stand-in driver for the gateway's tests";
    static char banner[227];
    std::memset(banner, ' ', 226);
    info.word70 = 70;
    info.shortName = kNames;
    info.banner = banner;
    info.contextSize = NUV_CONTEXT_SIZE;
    info.timeout = 4;
    info.lineSettings = {9600, 8, 2, 2};
    info.word1 = 1;
    return NUV_DONE;
}

std::int32_t Read(const ReadRequest &request, bool block) {
    HoldWhileAsked();
    const std::lock_guard<std::mutex> lock(wordsMutex);
    if (!block) {
        request.values[1] = Word(request.dbNumber, request.wordNumber);
        return NUV_DONE;
    }
    if (request.wordCount < 0 || request.wordNumber + static_cast<std::uint32_t>(request.wordCount) > 256) {
        return NUV_FAILED;
    }
    for (std::int32_t i = 0; i < request.wordCount; ++i) {
        request.values[i] = Word(request.dbNumber, request.wordNumber + static_cast<std::uint32_t>(i));
    }
    return NUV_DONE;
}

std::int32_t Write(const WriteRequest &request) {
    HoldWhileAsked();
    const std::lock_guard<std::mutex> lock(wordsMutex);
    std::uint16_t &word = Word(request.dbNumber, request.wordNumber);
    if (request.bitNumber < 0) {
        word = request.values[1];
    } else if (request.values[1] != 0) {
        word = static_cast<std::uint16_t>(word | (1U << request.bitNumber));
    } else {
        word = static_cast<std::uint16_t>(word & ~(1U << request.bitNumber));
    }
    return NUV_DONE;
}

}  // namespace

extern "C" NUV_API std::int32_t NUV_CALL NuvMain(CallBlock *callBlock) {
    if (callBlock == nullptr) return NUV_REFUSED;
    void *params = callBlock->params;
    switch (callBlock->operation) {
    case NUV_GET_NUV_INFO: return Info(*static_cast<DriverInfo *>(params));
    case NUV_COLD_START: HoldWhileAsked(); return NUV_DONE;
    case NUV_SINGLE_ADDRESS_PARSER:
    case NUV_BLOCK_ADDRESS_PARSER: return Parse(*static_cast<ParseRecord *>(params));
    case NUV_SINGLE_READ: return Read(*static_cast<const ReadRequest *>(params), false);
    case NUV_BLOCK_READ: return Read(*static_cast<const ReadRequest *>(params), true);
    case NUV_SINGLE_WRITE: return Write(*static_cast<const WriteRequest *>(params));
    default: return NUV_DONE;  // the port's calls: there is no port
    }
}
