#include "sim/pacer.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vidid::sim {

bool ParseLineFormat(std::string_view text, LineFormat &format, std::string &error) {
    const auto refuse = [&] {
        error = "line format '" + std::string(text) +
                "' is not data bits 5 to 8, parity N, E, O, M or S and 1 or 2 stop bits (8E2)";
        return false;
    };
    if (text.size() != 3) return refuse();
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    if (text[0] < '5' || text[0] > '8' || (text[2] != '1' && text[2] != '2') ||
        std::string_view("NEOMS").find(parity) == std::string_view::npos) {
        return refuse();
    }
    format.dataBits = static_cast<std::uint8_t>(text[0] - '0');
    format.parity = parity;
    format.stopBits = static_cast<std::uint8_t>(text[2] - '0');
    return true;
}

std::string FormatName(const LineFormat &format) {
    return {static_cast<char>('0' + format.dataBits), format.parity,
            static_cast<char>('0' + format.stopBits)};
}

std::uint64_t CharacterNs(std::uint32_t baud, const LineFormat &format) {
    if (baud == 0) return 0;
    return (std::uint64_t{format.Bits()} * 1000000000ULL + baud - 1) / baud;
}

void PacedLine::FromDriver(std::span<const std::uint8_t> bytes, std::uint64_t writtenNs) {
    for (const std::uint8_t byte : bytes) {
        const std::uint64_t due = std::max(writtenNs, toControllerFreeNs_) + characterNs_;
        toControllerFreeNs_ = due;
        toController_.push_back({due, byte});
    }
}

bool PacedLine::NextForController(std::uint64_t nowNs, std::uint8_t &byte,
                                  std::uint64_t &deliveredNs) {
    if (toController_.empty() || toController_.front().dueNs > nowNs) return false;
    byte = toController_.front().byte;
    deliveredNs = toController_.front().dueNs;
    toController_.pop_front();
    return true;
}

std::uint64_t PacedLine::NextForControllerNs() const {
    return toController_.empty() ? UINT64_MAX : toController_.front().dueNs;
}

std::uint64_t PacedLine::FromController(std::vector<std::uint8_t> bytes, std::uint64_t readyNs) {
    const std::uint64_t start = std::max(readyNs, toDriverFreeNs_);
    toDriverFreeNs_ = start + bytes.size() * characterNs_;
    if (!bytes.empty()) toDriver_.push_back({start, std::move(bytes)});
    return toDriverFreeNs_;
}

// Bytes of the piece whose last stop bit has crossed by nowNs.
std::size_t PacedLine::ArrivedBy(const Piece &piece, std::uint64_t nowNs) const {
    if (nowNs < piece.startNs) return 0;
    if (characterNs_ == 0) return piece.bytes.size();
    return std::min<std::uint64_t>(piece.bytes.size(), (nowNs - piece.startNs) / characterNs_);
}

PacedLine::Due PacedLine::DueForDriver(std::uint64_t nowNs) const {
    if (toDriver_.empty()) return {};
    const Piece &piece = toDriver_.front();
    const std::size_t arrived = ArrivedBy(piece, nowNs);
    if (arrived <= piece.handed) return {};
    const std::span<const std::uint8_t> all(piece.bytes);
    return {all.subspan(piece.handed, arrived - piece.handed), all, piece.handed == 0};
}

void PacedLine::HandedOver(std::size_t count) {
    Piece &piece = toDriver_.front();
    piece.handed += count;
    if (piece.handed >= piece.bytes.size()) toDriver_.pop_front();
}

void PacedLine::DropForDriver() {
    if (!toDriver_.empty()) toDriver_.pop_front();
}

std::uint64_t PacedLine::NextForDriverNs() const {
    if (toDriver_.empty()) return UINT64_MAX;
    const Piece &piece = toDriver_.front();
    return piece.startNs + (piece.handed + 1) * characterNs_;
}

}  // namespace vidid::sim
