// SPDX-License-Identifier: MIT
#include "driver/host.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vidid::cli {
namespace {

// The driver's sinks are plain functions without a channel, but a channel's
// calls run on the thread that makes them: each message and trace piece
// belongs to the host whose call runs on this thread.
thread_local Host *current = nullptr;

// Hosts whose sinks are set; the last to go takes them back. All of a
// process's hosts share one library, and so its sinks.
std::atomic<int> hostsListening{0};

// Makes the host current on this thread for one call of the driver.
class Calling {
public:
    explicit Calling(Host *host) : previous_(current) { current = host; }
    ~Calling() { current = previous_; }
    Calling(const Calling &) = delete;
    Calling &operator=(const Calling &) = delete;

private:
    Host *previous_;
};

// Larger than any context a driver of this kind could need: an announcement
// beyond it is not a size to trust with an allocation.
constexpr std::uint32_t kMaxContextSize = 1U << 16;

constexpr std::int32_t kDigitalGate = 6;
constexpr std::int32_t kAnalogGate = 0;
constexpr std::int32_t kNotWritten = INT32_MIN;

}  // namespace

Host::~Host() {
    if (portOpen_) CloseCom();
    const bool last = listening_ && hostsListening.fetch_sub(1) == 1;
    driver_.Unload(!listening_ || last);
}

bool Host::Start(const std::string &libraryPath, std::string &error) {
    if (!driver_.Load(libraryPath, error)) return false;
    if (!listening_) hostsListening.fetch_add(1);
    listening_ = true;
    if (driver_.setLogSink() != nullptr) driver_.setLogSink()(OnMessage);
    // Always on, printed only when asked for: the bytes say what the messages cannot.
    traced_ = driver_.setTraceSink() != nullptr;
    if (traced_) driver_.setTraceSink()(OnTrace);
    info_ = DriverInfo{};
    messages_.clear();
    const Calling calling(this);
    const std::int32_t result = host::GetNuvInfo(driver_.nuvMain(), info_);
    if (result != NUV_DONE || info_.shortName == nullptr || info_.banner == nullptr) {
        error = "GetNuvInfo of " + libraryPath + " returned " + std::to_string(result) +
                " without a description; is it the driver?";
        return false;
    }
    if (info_.contextSize == 0 || info_.contextSize > kMaxContextSize) {
        error = libraryPath + " announces a channel context of " +
                std::to_string(info_.contextSize) + " bytes, which no channel can use";
        return false;
    }
    context_.assign(info_.contextSize, 0);
    channel_ = std::make_unique<host::Channel>(driver_.nuvMain(), 0, context_.data());
    return true;
}

bool Host::TraceTo(TraceSink sink) {
    const bool off = !sink;
    trace_ = std::move(sink);
    traceStartMs_.reset();
    return traced_ || off;
}

void Host::OnMessage(std::int32_t level, const char *text) {
    if (current == nullptr) return;
    current->messages_.push_back({level, text});
    if (level >= current->showLevel_ || (current->showInitFile_ && IsInitFileMessage(text))) {
        std::fprintf(stderr, "%s%d %s\n", current->label_.c_str(), level, text);
    }
}

void NUV_CALL Host::OnTrace(std::uint32_t, std::uint32_t timeMs, std::int32_t direction,
                            const std::uint8_t *bytes, std::uint32_t count) {
    if (current == nullptr || bytes == nullptr) return;
    // Every dialogue opens with a lone STX; what came back since is its replies.
    if (direction == NUV_TRACE_TO_CONTROLLER && count == 1 && bytes[0] == 0x02) {
        current->received_.clear();
    } else if (direction == NUV_TRACE_FROM_CONTROLLER) {
        current->received_.insert(current->received_.end(), bytes, bytes + count);
    }
    if (!current->trace_) return;
    if (!current->traceStartMs_) current->traceStartMs_ = timeMs;
    current->trace_(timeMs - *current->traceStartMs_, direction == NUV_TRACE_TO_CONTROLLER,
                    {bytes, count});
}

std::int32_t Host::Call(std::uint32_t operation, void *params) {
    const Calling calling(this);
    messages_.clear();
    received_.clear();
    return channel_->Call(operation, params);
}

std::int32_t Host::ParseSingle(const std::string &text, std::optional<std::int32_t> gateType,
                               Address &address) {
    ParseRecord record{};
    record.addressText = text.c_str();
    record.gateType = gateType.value_or(kAnalogGate);
    record.bitNumber = kNotWritten;
    std::int32_t result = Call(NUV_SINGLE_ADDRESS_PARSER, &record);
    // A refusal that still wrote a bit number came from the gate-type rule:
    // the address is a bit, so the gate that fits it is a digital one.
    if (result == NUV_REFUSED && !gateType && record.bitNumber >= 0 && record.bitNumber <= 15) {
        record.gateType = kDigitalGate;
        result = Call(NUV_SINGLE_ADDRESS_PARSER, &record);
    }
    if (result == NUV_DONE) address = {record.dbNumber, record.wordNumber, record.bitNumber};
    return result;
}

std::int32_t Host::ParseBlock(const std::string &text, std::int32_t blockSize, Address &address) {
    ParseRecord record{};
    record.addressText = text.c_str();
    record.blockSize = blockSize;
    const std::int32_t result = Call(NUV_BLOCK_ADDRESS_PARSER, &record);
    if (result == NUV_DONE) address = {record.dbNumber, record.wordNumber, record.bitNumber};
    return result;
}

std::int32_t Host::ColdStart(const ChannelSettings &settings) {
    // The channel's number names its initialisation file.
    channel_ = std::make_unique<host::Channel>(driver_.nuvMain(), settings.channel, context_.data());
    const Calling calling(this);
    messages_.clear();
    received_.clear();
    const std::int32_t result = channel_->ColdStart(settings.port, settings.timeout, settings.line);
    portOpen_ = result == NUV_DONE;
    return result;
}

std::int32_t Host::SingleRead(const Address &address, std::uint16_t &value) {
    std::uint16_t values[2] = {0, 0};
    const Calling calling(this);
    messages_.clear();
    received_.clear();
    const std::int32_t result =
        channel_->Read(NUV_SINGLE_READ, address.db, address.word, address.bit, 1, values);
    if (result == NUV_DONE) value = values[1];
    return result;
}

std::int32_t Host::BlockRead(const Address &address, std::int32_t count,
                             std::vector<std::uint16_t> &values) {
    std::vector<std::uint16_t> words(count > 0 ? static_cast<std::size_t>(count) : 1U, 0);
    const Calling calling(this);
    messages_.clear();
    received_.clear();
    const std::int32_t result =
        channel_->Read(NUV_BLOCK_READ, address.db, address.word, -1, count, words.data());
    if (result == NUV_DONE) {
        words.resize(count > 0 ? static_cast<std::size_t>(count) : 0U);
        values = std::move(words);
    }
    return result;
}

std::int32_t Host::SingleWrite(const Address &address, std::uint16_t value) {
    const Calling calling(this);
    messages_.clear();
    received_.clear();
    return channel_->Write(address.db, address.word, address.bit, value);
}

std::int32_t Host::CloseCom() {
    const std::int32_t result = Call(NUV_CLOSE_COM, nullptr);
    if (result == NUV_DONE) portOpen_ = false;
    return result;
}

std::int32_t Host::ReOpenCom() {
    const std::int32_t result = Call(NUV_REOPEN_COM, nullptr);
    if (result == NUV_DONE) portOpen_ = true;
    return result;
}

std::vector<std::string> Host::MessageTexts() const {
    std::vector<std::string> texts;
    for (const Message &message : messages_) texts.push_back(message.text);
    return texts;
}

std::string Host::Reason() const { return ReasonOf(MessageTexts()); }

std::uint32_t Host::Retries() const { return RetriesOf(MessageTexts()); }

Diagnosis Host::Diagnose(std::int32_t result) const {
    const std::vector<std::string> texts = MessageTexts();
    Evidence evidence{result, texts, std::nullopt};
    if (traced_) evidence.received = std::span<const std::uint8_t>(received_);
    return vidid::cli::Diagnose(evidence);
}

}  // namespace vidid::cli
