// SPDX-License-Identifier: MIT
#include "driver/reading.h"

namespace vidid::cli {

std::size_t Words(const Gate &gate) { return static_cast<std::size_t>(gate.count.value_or(1)); }

Reading ReadGate(Host &host, const Gate &gate) {
    using Clock = std::chrono::steady_clock;
    Reading reading;
    const Clock::time_point begin = Clock::now();
    if (gate.count) {
        reading.result = host.BlockRead(gate.address, *gate.count, reading.values);
    } else {
        std::uint16_t value = 0;
        reading.result = host.SingleRead(gate.address, value);
        reading.values.assign(1, value);
    }
    reading.took = Clock::now() - begin;
    reading.when = std::chrono::system_clock::now();
    reading.retries = host.Retries();
    if (reading.result != NUV_DONE) {
        reading.values.clear();
        Diagnosis diagnosis = host.Diagnose(reading.result);
        reading.cause = diagnosis.cause;
        reading.reason = std::move(diagnosis.reason);
        if (reading.reason.empty()) reading.reason = "result " + std::to_string(reading.result);
        reading.hint = diagnosis.advice;
    }
    return reading;
}

}  // namespace vidid::cli
