// SPDX-License-Identifier: MIT
// What the tests of reads and writes share: their tag (press1.value, DB 20),
// and a driver channel over a map of words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/channel.h"
#include "plant/plant.h"

namespace vidid::plant_test {

using cli::Address;

inline cli::plant::Tag TagAt(std::uint32_t word, cli::plant::Format format, bool writable = false,
                             bool split = false) {
    cli::plant::Tag tag;
    tag.name = "press1.value";
    tag.address = {20, word, format.bit};
    tag.format = format;
    tag.writable = writable;
    tag.allowSplitWrite = split;
    return tag;
}

// The words of DB 20, the calls made on them ("SingleRead 20.3.-1",
// "SingleWrite 20.4.-1 0x0464"), and reads that fail, or writes from the
// one numbered failWrite (from 1) on, as a silent controller fails them.
class WordsChannel : public cli::DriverChannel {
public:
    std::map<std::uint32_t, std::uint16_t> words;
    std::vector<std::string> calls;
    bool failReads = false;
    std::optional<std::size_t> failWrite;

    std::int32_t ColdStart(const cli::ChannelSettings &) override { return NUV_DONE; }
    std::int32_t ReOpenCom() override { return NUV_DONE; }
    std::int32_t CloseCom() override { return NUV_DONE; }
    bool PortOpen() const override { return true; }
    std::int32_t ParseSingle(const std::string &, std::optional<std::int32_t>, Address &) override {
        return NUV_DONE;
    }
    std::int32_t ParseBlock(const std::string &, std::int32_t, Address &) override { return NUV_DONE; }
    std::int32_t SingleRead(const Address &address, std::uint16_t &value) override {
        calls.push_back("SingleRead " + Text(address));
        if (failReads) return NUV_FAILED;
        value = words[address.word];
        return NUV_DONE;
    }
    std::int32_t BlockRead(const Address &address, std::int32_t count,
                           std::vector<std::uint16_t> &values) override {
        calls.push_back("BlockRead " + Text(address) + " " + std::to_string(count));
        if (failReads) return NUV_FAILED;
        values.clear();
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count); ++i) {
            values.push_back(words[address.word + i]);
        }
        return NUV_DONE;
    }
    std::int32_t SingleWrite(const Address &address, std::uint16_t value) override {
        char text[16];
        std::snprintf(text, sizeof text, " 0x%04X", static_cast<unsigned>(value));
        calls.push_back("SingleWrite " + Text(address) + text);
        if (failWrite && ++writes_ >= *failWrite) return NUV_FAILED;
        words[address.word] = value;
        return NUV_DONE;
    }
    cli::Diagnosis Diagnose(std::int32_t) const override {
        return {cli::Cause::kNoAnswer, "VIDID> ReadDBAddr() Receive() error #1 (r=5)",
                "check the cable"};
    }
    std::string Reason() const override { return {}; }

private:
    static std::string Text(const Address &address) {
        return std::to_string(address.db) + "." + std::to_string(address.word) + "." +
               std::to_string(address.bit);
    }
    std::size_t writes_ = 0;
};

}  // namespace vidid::plant_test
