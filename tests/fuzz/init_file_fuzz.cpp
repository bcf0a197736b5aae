// SPDX-License-Identifier: MIT
// The initialisation-file reader on any file content, in a working
// directory of its own.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/init_file.h"
#include "host/channel.h"
#include "host/working_folder.h"
#include "fuzz_line.h"

using vidid::fuzz::Fail;
using vidid::testing::TestPlatform;

namespace {

constexpr std::uint32_t kChannel = 7;
constexpr const char *kFileName = "VIDID07.INT";
constexpr std::uint32_t kUnchanged = 0xDEADBEEF;
constexpr std::size_t kPieceChars = 255;  // a longer line is read in pieces

// The folder VIDID_FUZZ_WORKDIR names, else a fresh one that goes at exit.
void EnterWorkingDirectory() {
    if (const char *given = std::getenv("VIDID_FUZZ_WORKDIR")) {
        if (chdir(given) != 0) Fail("cannot work in %s", given);
        return;
    }
    static const vidid::host::WorkingFolder folder("vidid-fuzz-init");
    if (!folder.Ok()) Fail("no working directory");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool entered = (EnterWorkingDirectory(), true);
    static_cast<void>(entered);

    std::FILE *file = std::fopen(kFileName, "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        Fail("cannot write %s", kFileName);
    }

    TestPlatform::Get().Reset();
    vidid::ChannelContext context{};
    context.interFrameGap = kUnchanged;
    CallBlock block = vidid::host::Channel(NuvMain, kChannel, &context).Block(NUV_COLD_START);
    vidid::ReadInitFile(block);

    // Every message is a gap taken (clamped to 1000 ms right after, when
    // larger) or an illegal piece, at most one a piece, and the gap is the
    // last one taken.
    std::size_t pieces = 1 + size / (kPieceChars - 1);
    for (std::size_t i = 0; i < size; ++i) pieces += data[i] == '\n';
    const auto &messages = TestPlatform::Get().messages;
    std::uint32_t gap = kUnchanged;
    unsigned lastLine = 0;
    std::size_t clamps = 0;
    for (const auto &m : messages) {
        unsigned value = 0;
        unsigned used = 0;
        char name[32] = {};
        if (m.level == 8 &&
            std::sscanf(m.text.c_str(), "VIDID> ReadInitFile() Inter Frame Gap = %u", &value) ==
                1) {
            gap = value;
        } else if (m.level == 8 &&
                   std::sscanf(m.text.c_str(),
                               "VIDID> ReadInitFile() Inter Frame Gap %u too large, using %u",
                               &value, &used) == 2) {
            if (value != gap || value <= 1000 || used != 1000) {
                Fail("wrong clamp '%s'", m.text.c_str());
            }
            gap = used;
            ++clamps;
        } else if (m.level == 32 &&
                   std::sscanf(m.text.c_str(), "VIDID> ReadIntFile() illegal line %u in '%31[^']'",
                               &value, name) == 2) {
            if (std::string(name) != kFileName) Fail("illegal line reported in '%s'", name);
            if (value <= lastLine && lastLine < 65535)
                Fail("line %u after line %u", value, lastLine);
            lastLine = value;
        } else {
            Fail("unexpected message %d '%s'", m.level, m.text.c_str());
        }
    }
    if (messages.size() - clamps > pieces) {
        Fail("%zu messages for %zu pieces", messages.size() - clamps, pieces);
    }
    if (context.interFrameGap != gap) {
        Fail("the gap is %u, the last one reported %u", context.interFrameGap, gap);
    }
    return 0;
}
