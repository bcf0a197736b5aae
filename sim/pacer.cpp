// SPDX-License-Identifier: MIT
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
    if (bytes.empty()) return toDriverFreeNs_;
    const std::uint64_t first = queued_;
    for (std::size_t k = 1; k <= bytes.size(); ++k) Arrived(start + k * characterNs_);
    toDriver_.push_back({first, std::move(bytes)});
    return toDriverFreeNs_;
}

// The next byte toward the driver has crossed the line: it joins the open
// batch or starts one.
void PacedLine::Arrived(std::uint64_t arrivedNs) {
    ++queued_;
    if (!batches_.empty()) {
        Batch &open = batches_.back();
        if (open.count < adapter_.bufferBytes && arrivedNs <= open.firstNs + adapter_.latencyNs) {
            ++open.count;
            open.end = queued_;
            if (open.count == adapter_.bufferBytes) open.dueNs = arrivedNs;
            return;
        }
    }
    const bool full = adapter_.bufferBytes == 1;
    batches_.push_back({arrivedNs, full ? arrivedNs : arrivedNs + adapter_.latencyNs, queued_, 1});
}

// One past the number of the last byte that is for the driver by nowNs.
std::uint64_t PacedLine::ForDriverBy(std::uint64_t nowNs) const {
    std::uint64_t upTo = handed_;
    for (const Batch &batch : batches_) {
        if (batch.dueNs > nowNs) break;
        upTo = std::max(upTo, batch.end);
    }
    return upTo;
}

// Batches wholly handed over; the last is kept, as a byte that comes late may
// still join it.
void PacedLine::Forget() {
    while (batches_.size() > 1 && batches_.front().end <= handed_) batches_.pop_front();
}

PacedLine::Due PacedLine::DueForDriver(std::uint64_t nowNs) const {
    if (toDriver_.empty()) return {};
    const Piece &piece = toDriver_.front();
    const std::size_t ready =
        std::min<std::uint64_t>(piece.bytes.size(), ForDriverBy(nowNs) - piece.first);
    if (ready <= piece.handed) return {};
    const std::span<const std::uint8_t> all(piece.bytes);
    return {all.subspan(piece.handed, ready - piece.handed), all, piece.handed == 0};
}

void PacedLine::HandedOver(std::size_t count) {
    Piece &piece = toDriver_.front();
    piece.handed += count;
    handed_ += count;
    if (piece.handed >= piece.bytes.size()) toDriver_.pop_front();
    Forget();
}

void PacedLine::DropForDriver() {
    if (toDriver_.empty()) return;
    handed_ = toDriver_.front().first + toDriver_.front().bytes.size();
    toDriver_.pop_front();
    Forget();
}

std::uint64_t PacedLine::NextForDriverNs() const {
    if (toDriver_.empty()) return UINT64_MAX;
    for (const Batch &batch : batches_) {
        if (batch.end > handed_) return batch.dueNs;
    }
    return UINT64_MAX;
}

}  // namespace vidid::sim
