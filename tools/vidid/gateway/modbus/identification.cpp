// SPDX-License-Identifier: MIT
#include "gateway/modbus/identification.h"

#include <algorithm>
#include <array>

namespace vidid::cli::gateway::modbus {
namespace {

constexpr std::uint8_t kStreamBasic = 1;
constexpr std::uint8_t kIndividual = 4;
constexpr std::uint8_t kObjects = 3;

Identified Refuse(Exception exception) {
    return {ExceptionPdu(kEncapsulated, exception), exception};
}

void AppendObject(Pdu &pdu, std::uint8_t id, const std::string &text) {
    const std::size_t bytes = std::min(text.size(), kMaxObjectBytes);
    pdu.push_back(id);
    pdu.push_back(static_cast<std::uint8_t>(bytes));
    pdu.insert(pdu.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bytes));
}

}  // namespace

Identified Identify(std::span<const std::uint8_t> pdu, const Identity &identity) {
    if (pdu.size() < 2) return Refuse(kIllegalValue);
    if (pdu[1] != kReadDeviceIdentification) return Refuse(kIllegalFunction);
    if (pdu.size() != 4) return Refuse(kIllegalValue);
    const std::uint8_t code = pdu[2];
    std::uint8_t first = pdu[3];
    if (code < kStreamBasic || code > kIndividual) return Refuse(kIllegalValue);
    std::uint8_t last = kObjects - 1;
    if (code == kIndividual) {
        if (first >= kObjects) return Refuse(kIllegalAddress);
        last = first;
    } else if (first >= kObjects) {
        first = 0;  // an object the stream does not have starts it from the beginning
    }
    const std::array<const std::string *, kObjects> texts = {&identity.vendor, &identity.product,
                                                             &identity.revision};
    // Function, MEI type, read code, conformity, more follows (no), next
    // object (none), the count of objects, then each object.
    Pdu answer = {kEncapsulated, kReadDeviceIdentification, code, kConformityBasic, 0x00, 0x00,
                  static_cast<std::uint8_t>(last - first + 1)};
    for (std::uint8_t id = first; id <= last; ++id) AppendObject(answer, id, *texts[id]);
    return {answer, kNoException};
}

}  // namespace vidid::cli::gateway::modbus
