// SPDX-License-Identifier: MIT
#include "gateway/modbus/observer.h"

namespace vidid::cli::gateway::modbus {

void TellAnswer(ServerObserver *observer, std::span<const std::uint8_t> request,
                std::span<const std::uint8_t> answer) {
    if (observer == nullptr || request.empty() || answer.empty()) return;
    const bool exception = (answer[0] & 0x80U) != 0 && answer.size() >= 2;
    observer->Answered(request[0], exception ? static_cast<Exception>(answer[1]) : kNoException);
}

}  // namespace vidid::cli::gateway::modbus
