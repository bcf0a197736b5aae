// SPDX-License-Identifier: MIT
// vidid ports: the serial ports the system has, or the ones given, with
// whether each can be opened now; as a table or as records.
#include <algorithm>
#include <cstdio>

#include "app/options.h"
#include "app/session.h"
#include "commands/commands.h"
#include "os/port_list.h"
#include "output/record.h"

namespace vidid::cli {
namespace {

struct Column {
    const char *heading;
    const char *key;
    std::string PortInfo::*field;
    const char *unit = nullptr;  // a number: in the table with this unit, in records bare
};

// One row a port; the order of the table and of the records.
const Column kColumns[] = {
    {"PORT", "port", &PortInfo::name},
    {"DEVICE", "device", &PortInfo::device},
    {"DRIVER", "driver", &PortInfo::driver},
    {"USB", "usb", &PortInfo::usb},
    {"DESCRIPTION", "description", &PortInfo::description},
    {"LATENCY", "latency_ms", &PortInfo::latencyMs, " ms"},
    {"STATE", "state", &PortInfo::state},
    {"ALSO OPEN IN", "open_in", &PortInfo::users},
};

std::string Cell(const PortInfo &port, const Column &column) {
    const std::string &value = port.*column.field;
    return value.empty() || column.unit == nullptr ? value : value + column.unit;
}

Record PortRecord(const PortInfo &port) {
    Record record;
    for (const Column &column : kColumns) {
        const std::string &value = port.*column.field;
        if (column.field == &PortInfo::state) record.push_back(Field::Bool("openable", port.openable));
        if (value.empty()) {
            record.push_back(Field::Null(column.key));
        } else if (column.unit != nullptr) {
            record.push_back({column.key, Field::Kind::Number, value});
        } else {
            record.push_back(Field::Text(column.key, value));
        }
    }
    return record;
}

void PrintTable(const std::vector<PortInfo> &ports) {
    std::vector<std::size_t> widths;
    for (const Column &column : kColumns) {
        std::size_t width = std::string_view(column.heading).size();
        for (const PortInfo &port : ports) width = std::max(width, Cell(port, column).size());
        widths.push_back(width);
    }
    auto print = [&](auto cell) {
        for (std::size_t i = 0; i < std::size(kColumns); ++i) {
            const std::string text = cell(kColumns[i]);
            const bool last = i + 1 == std::size(kColumns);
            std::printf("%-*s%s", last ? 0 : static_cast<int>(widths[i]),
                        text.empty() ? "-" : text.c_str(), last ? "\n" : "  ");
        }
    };
    print([](const Column &column) { return std::string(column.heading); });
    for (const PortInfo &port : ports) {
        print([&](const Column &column) { return Cell(port, column); });
    }
}

int Ports(const Arguments &arguments) {
    const OutputChoice output = OutputOption(arguments);
    std::vector<PortInfo> ports;
    if (arguments.positional.empty()) {
        std::string error;
        ports = ListPorts(error);
        if (!error.empty()) return Fail(arguments, kFailed, error);
    } else {
        for (const std::string &given : arguments.positional) ports.push_back(DescribePort(given));
    }
    if (output.format != OutputFormat::Text) {
        RecordPrinter printer(output.format);
        for (const PortInfo &port : ports) printer.Print(PortRecord(port));
    } else if (ports.empty()) {
        std::printf("no serial ports found\n");
    } else {
        PrintTable(ports);
    }
    std::fflush(stdout);
    // Named ports: whether they can all be opened now, for a script to ask.
    const bool allOpenable = std::all_of(ports.begin(), ports.end(),
                                         [](const PortInfo &port) { return port.openable; });
    return arguments.positional.empty() || allOpenable ? kDone : kRefused;
}

}  // namespace

const Command &PortsCommand() {
    static const Command command = {"ports", "list the serial ports, and whether each can be opened now",
     "Usage: vidid ports [PORT]... [OPTION]...\n"
     "Lists the serial ports the system has (on Windows the COM ports it knows), or\n"
     "the ports given: the name to give as --port, the device, the driver, a USB\n"
     "adapter's vendor:product, description and latency timer (Linux, where the\n"
     "adapter's driver has one), whether it can be opened now and which other\n"
     "programs have it open. On Linux nothing is opened (an open raises\n"
     "DTR and RTS); on Windows each port is opened for a moment, the only way to\n"
     "tell. Exit status 0; with PORTs, 1 when one of them cannot be opened now.\n",
     Join(kOutputOptions, {{"--help", false, "", "show this and exit"}}), Ports};
    return command;
}

}  // namespace vidid::cli
