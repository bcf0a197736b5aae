// SPDX-License-Identifier: MIT
#include "channel.h"

#include <cstring>

namespace vidid::host {
namespace {

template <std::size_t N>
void CopyName(char (&to)[N], const std::string &name) {
    std::memset(to, 0, N);
    std::memcpy(to, name.data(), name.size() < N - 1 ? name.size() : N - 1);
}

}  // namespace

CallBlock Channel::Block(std::uint32_t operation, void *params) const {
    CallBlock block{};
    block.context = context_;
    block.operation = operation;
    block.channel = number_;
    block.params = params;
    return block;
}

std::int32_t Channel::Call(std::uint32_t operation, void *params) const {
    CallBlock block = Block(operation, params);
    return nuvMain_(&block);
}

std::int32_t Channel::ColdStart(const std::string &port, std::uint32_t timeout,
                                const LineSettings &line, bool openNow) const {
    ColdStartParams params{};
    CopyName(params.portName, port);
    params.openNow = openNow ? 1U : 0U;
    params.timeout = timeout;
    params.lineSettings = line;
    return Call(NUV_COLD_START, &params);
}

std::int32_t Channel::Change(const std::string &port, std::uint32_t timeout,
                             const LineSettings &line) const {
    ChangeParams params{};
    CopyName(params.portName, port);
    params.timeout = timeout;
    params.lineSettings = line;
    return Call(NUV_CHANGE_NUV_PARAMS, &params);
}

std::int32_t Channel::Read(std::uint32_t operation, std::uint32_t db, std::uint32_t word,
                           std::int32_t bit, std::int32_t count, std::uint16_t *values) const {
    ReadRequest request{};
    request.dbNumber = db;
    request.wordNumber = word;
    request.bitNumber = bit;
    request.wordCount = count;
    request.values = values;
    return Call(operation, &request);
}

std::int32_t Channel::Write(std::uint32_t db, std::uint32_t word, std::int32_t bit,
                            std::uint16_t value) const {
    std::uint16_t values[2] = {0, value};
    WriteRequest request{};
    request.dbNumber = db;
    request.wordNumber = word;
    request.bitNumber = bit;
    request.values = values;
    return Call(NUV_SINGLE_WRITE, &request);
}

std::int32_t GetNuvInfo(NuvMainFunction nuvMain, DriverInfo &info) {
    CallBlock block{};  // no context: a host learns its size from this call
    block.operation = NUV_GET_NUV_INFO;
    block.params = &info;
    return nuvMain(&block);
}

}  // namespace vidid::host
