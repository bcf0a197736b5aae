// SPDX-License-Identifier: MIT
// Modbus TCP's frame around a PDU, without sockets: the 7-byte MBAP header
// (transaction id, protocol id, the count of the bytes after it, unit id) of
// a request, and the frame of its answer. A request is taken whole by that
// count, whatever its function, so that every request that is framed right
// can be answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vidid::cli::gateway::modbus {

constexpr std::size_t kHeaderBytes = 7;
constexpr std::size_t kMaxPduBytes = 253;
constexpr std::size_t kMaxFrameBytes = kHeaderBytes + kMaxPduBytes;

using Pdu = std::vector<std::uint8_t>;

struct Header {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;  // the unit id and the PDU
    std::uint8_t unit = 0;

    std::size_t PduBytes() const { return length > 0 ? length - 1U : 0U; }
};

Header ParseHeader(std::span<const std::uint8_t, kHeaderBytes> bytes);
// Why a header cannot begin a Modbus TCP request (a protocol id other than 0,
// a length outside 2 to 254: a PDU of 1 to 253 bytes); empty when it can.
std::string HeaderFault(const Header &header);
// The answer's frame: the request's transaction and unit ids around the PDU.
std::vector<std::uint8_t> Frame(const Header &request, std::span<const std::uint8_t> pdu);

// Modbus puts the high byte of a 16-bit field first.
std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::size_t at);
void AppendWord(std::vector<std::uint8_t> &bytes, std::uint16_t word);

}  // namespace vidid::cli::gateway::modbus
