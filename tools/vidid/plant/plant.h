// SPDX-License-Identifier: MIT
// A plant: its serial lines, each with its driver channel and what clients
// may do there, the scan classes, and the named, typed tags on the lines. A
// plant file makes one (plant/config.h), and so do the command-line options
// of a single line.
#pragma once

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/channel.h"
#include "plant/types.h"

namespace vidid::cli::plant {

using Milliseconds = std::chrono::milliseconds;

// Where the plant file says it (1-based), for messages about it later.
struct Place {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool operator==(const Place &) const = default;
};

// What clients may do on a line, and how long its words serve from a copy.
struct Policy {
    bool readOnly = false;
    std::optional<std::bitset<256>> writeDbs;  // none: every DB may be written
    Milliseconds maxAge{0};                    // 0: every read goes on the line
    bool operator==(const Policy &) const = default;
    bool MayWrite(std::uint32_t db) const {
        return !readOnly && (!writeDbs || (db < 256 && writeDbs->test(db)));
    }
};

struct Line {
    std::string name;
    ChannelSettings channel;
    Policy policy;
    std::optional<std::uint8_t> unitId;  // the Modbus unit id that chooses this line
    Place place;
};

struct ScanClass {
    std::string name;
    Milliseconds period{1000};
    Place place;
};

struct Tag {
    std::string name;     // dotted: "press1.oil.temp"
    std::size_t line = 0;  // in Plant::lines
    std::size_t scan = 0;  // in Plant::scans
    Address address;       // its first word; the bit of a bool
    Format format;         // its type (format.bit is the address's bit)
    std::string unit;      // the engineering unit, as text
    std::optional<double> deadband;
    bool writable = false;
    bool allowSplitWrite = false;                // writes of two or more words
    std::optional<std::uint16_t> inputRegister;  // a typed Modbus view of it, where one is given
    Place place;

    std::uint32_t Words() const { return WordsOf(format); }
};

// The edge node the gateway is on an MQTT broker (Sparkplug B), where the
// file has an [mqtt] table. The password itself is never here: only where
// to find it.
struct MqttSettings {
    std::string groupId;
    std::string nodeId;
    std::string host = "localhost";
    std::uint16_t port = 1883;
    std::string clientId;  // empty: the node's own, from its ids
    Milliseconds keepAlive{30000};
    bool version5 = true;  // else 3.1.1
    std::string stateFile;
    std::optional<std::string> primaryHost;
    std::string bufferFile;
    std::uint32_t bufferLimit = 100000;  // changes kept while no host takes them
    std::string caFile;    // TLS when given
    std::string certFile;  // a client certificate, with its key
    std::string keyFile;
    std::string username;
    std::string passwordFile;
    std::string passwordEnv;
    Place place;
};

struct Plant {
    std::string file;  // the plant file it came from; "" for one line from the options
    std::vector<Line> lines;
    std::vector<ScanClass> scans;
    std::vector<Tag> tags;
    std::optional<MqttSettings> mqtt;
};

// The class a tag names when it names none, unless the file gives one itself.
constexpr const char *kDefaultScan = "default";
constexpr Milliseconds kDefaultScanPeriod{1000};

}  // namespace vidid::cli::plant
