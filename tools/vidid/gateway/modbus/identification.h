// SPDX-License-Identifier: MIT
// Function 43, MEI type 0x0E: read device identification. The gateway has
// the three basic objects (vendor, product code, revision), in stream access
// and one at a time: conformity level 0x81.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "gateway/modbus/map.h"

namespace vidid::cli::gateway::modbus {

constexpr std::uint8_t kReadDeviceIdentification = 0x0E;
constexpr std::uint8_t kConformityBasic = 0x81;  // basic objects, stream and individual access
// The most of one object's text an answer carries; three of them fit one PDU.
constexpr std::size_t kMaxObjectBytes = 64;

struct Identity {
    std::string vendor = "VIDID";  // object 0, VendorName
    std::string product;           // object 1, ProductCode
    std::string revision;          // object 2, MajorMinorRevision
};

struct Identified {
    Pdu pdu;  // the answer, or an exception answer
    Exception exception = kNoException;
};

// The answer to a request PDU of function 43. Read codes 1 to 3 (stream
// access) give the basic objects from the object id asked for on, from object
// 0 when the id is none of them (a basic-only device answers the regular and
// extended codes with its basic objects); read code 4 gives the one object,
// or 02 when there is no such object. A read code outside 1 to 4 gets 03, a
// PDU not of 4 bytes 03, another MEI type 01.
Identified Identify(std::span<const std::uint8_t> pdu, const Identity &identity);

}  // namespace vidid::cli::gateway::modbus
