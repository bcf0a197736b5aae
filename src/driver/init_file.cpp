// SPDX-License-Identifier: MIT
#include "driver/init_file.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace vidid {
namespace {

constexpr const char *kTag = "VIDID";

// One read takes at most this many characters, its LF included; the rest of
// a longer line comes as the next piece and is judged on its own.
constexpr std::size_t kPieceChars = 255;

// A piece lives in a buffer of its own, so that any access past it is an
// access past an object.
using PieceBuffer = std::array<char, kPieceChars>;

// More than any real file holds: a file beyond it is read that far, so that
// ColdStart ends whatever lies in the working directory.
constexpr std::uint32_t kMaxFileBytes = 64 * 1024;

// The file's bytes up to kMaxFileBytes.
struct InitText {
    std::FILE *file;
    std::uint32_t taken = 0;
    bool cut = false;

    int Get() {
        if (taken == kMaxFileBytes) {
            cut = cut || std::getc(file) != EOF;
            return EOF;
        }
        const int c = std::getc(file);
        if (c != EOF) ++taken;
        return c;
    }
    void Unget(int c) {
        std::ungetc(c, file);
        --taken;
    }
};

// A character as Windows text mode delivers it: a CR right before an LF is
// dropped, so the file reads the same on every platform.
int GetTextChar(InitText &text) {
    const int c = text.Get();
    if (c != '\r') return c;
    const int next = text.Get();
    if (next == '\n') return next;
    if (next != EOF) text.Unget(next);
    return c;
}

// The length of the piece read; 0 at the end of the file and on a read
// error, which counts as the end.
std::size_t ReadPiece(InitText &text, PieceBuffer &piece) {
    std::size_t length = 0;
    while (length < piece.size()) {
        const int c = GetTextChar(text);
        if (c == EOF) break;
        piece[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return std::ferror(text.file) == 0 ? length : 0;
}

// Only a to z: the key must match whatever the process locale is.
void UpperCase(std::span<char> piece) {
    for (char &c : piece) {
        if (c == '\n') break;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// " IFG = %u" on an upper-cased line; the trailing text is ignored. A sign
// or a number beyond 32 bits does not match.
std::optional<std::uint32_t> MatchInterFrameGap(std::string_view line) {
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < line.size() && IsSpace(line[at])) ++at;
    };
    const auto take = [&](std::string_view word) {
        if (line.substr(at, word.size()) != word) return false;
        at += word.size();
        return true;
    };
    skipSpace();
    if (!take("IFG")) return std::nullopt;
    skipSpace();
    if (!take("=")) return std::nullopt;
    skipSpace();
    const std::size_t first = at;
    std::uint64_t value = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
        value = value * 10U + static_cast<std::uint64_t>(line[at] - '0');
        if (value > 0xFFFFFFFFU) return std::nullopt;
    }
    if (at == first) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Opens name when the text just built into it fitted.
std::FILE *OpenIfBuilt(std::span<char, 16> name, int length) {
    if (length <= 0 || static_cast<std::size_t>(length) >= name.size()) return nullptr;
    return platform::OpenRegularFile(name.data());
}

}  // namespace

std::FILE *OpenInitFile(const char *tag, std::span<char, 16> name, std::uint32_t channel) {
    const std::size_t size = name.size();
    if (std::FILE *file =
            OpenIfBuilt(name, std::snprintf(name.data(), size, "%s%02u.INT", tag, channel))) {
        return file;
    }
    if (std::FILE *file =
            OpenIfBuilt(name, std::snprintf(name.data(), size, "%s%01u.INT", tag, channel))) {
        return file;
    }
    return OpenIfBuilt(name, std::snprintf(name.data(), size, "%s.INT", tag));
}

void ReadInitFile(CallBlock &callBlock) {
    ChannelContext &context = ContextOf(callBlock);
    std::array<char, 16> name{};
    std::uint16_t line = 0;  // wraps after 65535, as the messages show it
    std::FILE *file = OpenInitFile(kTag, name, callBlock.channel);
    if (file == nullptr) return;

    PieceBuffer piece{};
    InitText text{file};
    while (const std::size_t length = ReadPiece(text, piece)) {
        // A piece the cap ended is the start of a line, not a line: IFG = 77
        // cut after its 7 is no gap of 7.
        if (text.cut && piece[length - 1] != '\n') break;
        ++line;
        UpperCase(std::span(piece.data(), length));
        if (const std::optional<std::uint32_t> gap =
                MatchInterFrameGap(std::string_view(piece.data(), length))) {
            Log(kLogTrace, "VIDID> ReadInitFile() Inter Frame Gap = %u", *gap);
            context.interFrameGap = *gap;
            if (*gap > kMaxInterFrameGap) {
                Log(kLogTrace, "VIDID> ReadInitFile() Inter Frame Gap %u too large, using %u",
                    *gap, kMaxInterFrameGap);
                context.interFrameGap = kMaxInterFrameGap;
            }
        } else if (piece[0] != '\n') {
            Log(kLogError, "VIDID> ReadIntFile() illegal line %u in '%s'", unsigned{line},
                name.data());
        }
    }
    if (text.cut) {
        Log(kLogTrace, "VIDID> ReadInitFile() '%s' read only to its first %u bytes", name.data(),
            kMaxFileBytes);
    }
    std::fclose(file);
}

}  // namespace vidid
