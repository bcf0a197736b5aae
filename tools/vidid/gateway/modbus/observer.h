// SPDX-License-Identifier: MIT
// What the Modbus server shows whoever watches it (the metrics): each answer,
// by the request's function code and its exception, and its connections as
// they come, are refused, make room for another or go. Told on the accepting
// and the connection threads: an observer records and returns at once.
#pragma once

#include <cstdint>
#include <span>

#include "gateway/modbus/map.h"

namespace vidid::cli::gateway::modbus {

enum class ConnectionEvent : std::uint8_t { kOpened, kClosed, kRefused, kDisplaced };

class ServerObserver {
public:
    virtual ~ServerObserver() = default;
    // kNoException for a normal answer.
    virtual void Answered(std::uint8_t function, Exception exception) = 0;
    virtual void Connection(ConnectionEvent event) = 0;
};

// The answer PDU's function code and exception: an exception answer is the
// function with bit 7 set, then the code.
void TellAnswer(ServerObserver *observer, std::span<const std::uint8_t> request,
                std::span<const std::uint8_t> answer);

}  // namespace vidid::cli::gateway::modbus
