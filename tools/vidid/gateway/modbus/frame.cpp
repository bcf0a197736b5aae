// SPDX-License-Identifier: MIT
#include "gateway/modbus/frame.h"

namespace vidid::cli::gateway::modbus {

std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void AppendWord(std::vector<std::uint8_t> &bytes, std::uint16_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

Header ParseHeader(std::span<const std::uint8_t, kHeaderBytes> bytes) {
    return {WordAt(bytes, 0), WordAt(bytes, 2), WordAt(bytes, 4), bytes[6]};
}

std::string HeaderFault(const Header &header) {
    if (header.protocol != 0) {
        return "protocol id " + std::to_string(header.protocol) + ", not 0 (Modbus)";
    }
    if (header.length < 2 || header.length > kMaxPduBytes + 1) {
        return "length field " + std::to_string(header.length) + ", outside 2 to " +
               std::to_string(kMaxPduBytes + 1);
    }
    return {};
}

std::vector<std::uint8_t> Frame(const Header &request, std::span<const std::uint8_t> pdu) {
    std::vector<std::uint8_t> frame;
    frame.reserve(kHeaderBytes + pdu.size());
    AppendWord(frame, request.transaction);
    AppendWord(frame, 0);
    AppendWord(frame, static_cast<std::uint16_t>(pdu.size() + 1));
    frame.push_back(request.unit);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

}  // namespace vidid::cli::gateway::modbus
