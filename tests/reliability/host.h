// The host side of the reliability programs: the driver library loaded at
// run time as TAVREN loads it, a working folder for the port links, and a
// channel driven through NuvMain.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vidid/nuv.h"

namespace vidid::reliability {

class Driver {
public:
    Driver() = default;
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    // Loads the library; empty, or why it could not be loaded.
    std::string Load(const char *path);

    NuvMainFunction nuvMain = nullptr;
    NuvSetLogSinkFunction setLogSink = nullptr;

private:
    void *library_ = nullptr;
};

// A fresh folder as the working directory for the object's lifetime. Ports
// are reached through short links there, so that every name fits the 11
// characters a port name may have, and no initialisation file is found.
class WorkingFolder {
public:
    explicit WorkingFolder(const char *tag);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

    bool Ok() const { return !path_.empty(); }
    // Points ./name at target, replacing an older link of that name.
    bool Link(const std::string &name, const std::string &target) const;

private:
    std::string path_;
    std::string previous_;
};

class Channel {
public:
    Channel(NuvMainFunction nuvMain, std::uint32_t number) : nuvMain_(nuvMain), number_(number) {}

    std::int32_t Call(std::uint32_t operation, void *params = nullptr);
    // A port opened at once, 9600 8E2, the time-out in units of 10 ms.
    std::int32_t ColdStart(const std::string &port, std::uint32_t timeout);
    std::int32_t ChangePort(const std::string &port);
    std::int32_t Read(std::uint32_t operation, std::uint32_t db, std::uint32_t word,
                      std::int32_t bit, std::int32_t count, std::uint16_t *values);
    std::int32_t Write(std::uint32_t db, std::uint32_t word, std::int32_t bit, std::uint16_t value);

private:
    NuvMainFunction nuvMain_;
    std::uint32_t number_;
    alignas(8) std::array<std::uint8_t, NUV_CONTEXT_SIZE> context_{};
};

}  // namespace vidid::reliability
