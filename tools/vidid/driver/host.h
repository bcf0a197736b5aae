// SPDX-License-Identifier: MIT
// A host of the driver, as TAVREN is one: learns the context size from
// GetNuvInfo, allocates one channel context, has addresses checked by the
// parsers and calls the operations with the records of the public header.
// The driver's messages and line trace of each call are kept for the error
// reports. Several hosts may run at once, each its calls on a thread of its
// own (a line each): each gets the messages and trace of its own calls.
// Start and end them on one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/cause.h"
#include "driver/channel.h"
#include "host/channel.h"
#include "host/driver.h"
#include "vidid/nuv.h"

namespace vidid::cli {

struct Message {
    std::int32_t level;
    std::string text;
};

class Host : public DriverChannel {
public:
    Host() = default;
    ~Host() override;
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Loads the driver, takes its messages and asks GetNuvInfo; false with a
    // one-line reason.
    bool Start(const std::string &libraryPath, std::string &error);
    const DriverInfo &Info() const { return info_; }

    // Messages at or above the level also go to stderr as they come, and those
    // about the initialisation file whatever their level when initFile is set.
    void ShowMessages(std::int32_t minimumLevel, bool initFile) {
        showLevel_ = minimumLevel;
        showInitFile_ = initFile;
    }
    // Where several hosts show their messages, each after its label ("press1: ").
    void LabelMessages(std::string label) { label_ = std::move(label); }
    // Each piece of the line trace, with its time since the first piece
    // (empty: off); false when the driver has no trace.
    using TraceSink = std::function<void(std::uint32_t relativeMs, bool toController,
                                         std::span<const std::uint8_t> bytes)>;
    bool TraceTo(TraceSink sink);

    // SingleAddressParser with the gate type, or the one the address needs when
    // none is given (analog 16-bit for a word, digital for a bit).
    std::int32_t ParseSingle(const std::string &text, std::optional<std::int32_t> gateType,
                             Address &address) override;
    std::int32_t ParseBlock(const std::string &text, std::int32_t blockSize,
                            Address &address) override;

    std::int32_t ColdStart(const ChannelSettings &settings) override;
    std::int32_t SingleRead(const Address &address, std::uint16_t &value) override;
    std::int32_t BlockRead(const Address &address, std::int32_t count,
                           std::vector<std::uint16_t> &values) override;
    std::int32_t SingleWrite(const Address &address, std::uint16_t value) override;
    std::int32_t CloseCom() override;
    std::int32_t ReOpenCom() override;
    bool PortOpen() const override { return portOpen_; }

    // The driver's messages during the last call, and the one that says best
    // what went wrong (the last that is not a bare result or retry count).
    const std::vector<Message> &Messages() const { return messages_; }
    std::vector<std::string> MessageTexts() const;
    std::string Reason() const override;
    // Further attempts the last read needed, from the driver's retry message.
    std::uint32_t Retries() const;
    // Why the last call ended as it did (result), from its messages and, when
    // the driver has a line trace, the bytes of its last dialogue.
    Diagnosis Diagnose(std::int32_t result) const override;

private:
    static void OnMessage(std::int32_t level, const char *text);
    static void NUV_CALL OnTrace(std::uint32_t port, std::uint32_t timeMs, std::int32_t direction,
                                 const std::uint8_t *bytes, std::uint32_t count);
    std::int32_t Call(std::uint32_t operation, void *params);

    host::Driver driver_;
    DriverInfo info_{};
    std::vector<unsigned char> context_;
    std::unique_ptr<host::Channel> channel_;  // on context_, once the driver is loaded
    bool portOpen_ = false;
    std::vector<Message> messages_;
    std::int32_t showLevel_ = INT32_MAX;
    bool showInitFile_ = false;
    std::string label_;
    bool listening_ = false;  // its sinks are set, and counted
    TraceSink trace_;
    std::optional<std::uint32_t> traceStartMs_;
    bool traced_ = false;                  // the driver has a line trace
    std::vector<std::uint8_t> received_;   // since the last dialogue's opening STX
};

}  // namespace vidid::cli
