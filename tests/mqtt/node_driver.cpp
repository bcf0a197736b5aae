// SPDX-License-Identifier: MIT
// A test-only feeder of the edge node: it configures the node from its
// options and turns each line of standard input into a call of the node's
// input side, answering "ok" or "error: why" on standard output, so that the
// checker decides every value and every moment. The node's log goes to stderr.
//
//   node_driver --broker HOST:PORT --group G --node N --state-file PATH
//               [--mqtt 3.1.1|5] [--keepalive SECONDS] [--primary-host ID]
//               [--buffer PATH [--buffer-limit CHANGES]]
//               [--ca-file PATH [--cert-file PATH --key-file PATH]]
//               [--username NAME [--password-file PATH | --password-env VARIABLE]]
//   node_driver --help
//               --device 'ID=TAG:KIND[:UNIT[:w]],TAG:KIND...'   (once a device;
//                                                    w: hosts may write it)
//
//   online DEVICE TAG=VALUE...   every metric of the device
//   cycle DEVICE TAG=VALUE...    any of them
//   lost DEVICE
//   burst DEVICE TAG FIRST COUNT   COUNT cycles, TAG (a number) FIRST, FIRST+1, ...
//   stop                         (or the end of the input)
//
// VALUE is true/false, a number, a string without spaces or "null", then
// ":stale" or ":bad" for a quality other than good, then "@MS" for a read
// time in milliseconds since 1970.
//
// Every write a host's DCMD hands the node's command handler shows in the log
// as "command DEVICE TAG=VALUE"; the checker then feeds what a line would read
// back with an ordinary cycle.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/mqtt/edge_node.h"

namespace {

namespace mqtt = vidid::cli::gateway::mqtt;

[[noreturn]] void Usage(const std::string &why) {
    std::fprintf(stderr, "node_driver: %s\n", why.c_str());
    std::exit(64);
}

std::vector<std::string> Split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

mqtt::ValueKind KindOf(const std::string &name) {
    static const std::vector<std::pair<std::string, mqtt::ValueKind>> kinds = {
        {"Boolean", mqtt::ValueKind::kBoolean}, {"Int16", mqtt::ValueKind::kInt16},
        {"UInt16", mqtt::ValueKind::kUInt16},   {"Int32", mqtt::ValueKind::kInt32},
        {"UInt32", mqtt::ValueKind::kUInt32},   {"Float", mqtt::ValueKind::kFloat},
        {"String", mqtt::ValueKind::kString},
    };
    for (const auto &[word, kind] : kinds) {
        if (word == name) return kind;
    }
    Usage("no value kind " + name);
}

mqtt::DeviceDefinition DeviceFrom(const std::string &text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) Usage("--device takes ID=TAG:KIND,...");
    mqtt::DeviceDefinition device{text.substr(0, equals), {}};
    for (const std::string &tag : Split(text.substr(equals + 1), ',')) {
        const std::vector<std::string> parts = Split(tag, ':');
        if (parts.size() < 2 || parts.size() > 4 || (parts.size() == 4 && parts[3] != "w"))
            Usage("a tag is TAG:KIND[:UNIT[:w]], not " + tag);
        device.metrics.push_back(
            {parts[0], KindOf(parts[1]), parts.size() >= 3 ? parts[2] : "", parts.size() == 4});
    }
    return device;
}

constexpr const char *kHelp =
    "node_driver --broker HOST:PORT --group G --node N --state-file PATH --device ID=TAG:KIND,...\n"
    "  [--mqtt 3.1.1|5] [--keepalive SECONDS] [--primary-host ID]\n"
    "  [--buffer PATH [--buffer-limit CHANGES]]\n"
    "  [--ca-file PATH [--cert-file PATH --key-file PATH]]\n"
    "  [--username NAME [--password-file PATH | --password-env VARIABLE]]\n"
    "A test-only feeder of the edge node: one command a line on standard input.\n";

mqtt::NodeOptions OptionsFrom(int argc, char **argv) {
    mqtt::NodeOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) Usage(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--broker") {
            const std::size_t colon = value.rfind(':');
            if (colon == std::string::npos) Usage("--broker takes HOST:PORT");
            options.broker.host = value.substr(0, colon);
            options.broker.port = static_cast<std::uint16_t>(std::stoul(value.substr(colon + 1)));
        } else if (option == "--group") {
            options.id.group = value;
        } else if (option == "--node") {
            options.id.node = value;
        } else if (option == "--state-file") {
            options.stateFile = value;
        } else if (option == "--mqtt") {
            options.broker.version =
                value == "3.1.1" ? mqtt::MqttVersion::kV311 : mqtt::MqttVersion::kV5;
        } else if (option == "--keepalive") {
            options.broker.keepAlive = std::chrono::seconds(std::stoul(value));
        } else if (option == "--primary-host") {
            options.primaryHost = value;
        } else if (option == "--buffer") {
            options.bufferFile = value;
        } else if (option == "--buffer-limit") {
            options.bufferLimit = std::stoull(value);
        } else if (option == "--ca-file") {
            options.broker.caFile = value;
        } else if (option == "--cert-file") {
            options.broker.certFile = value;
        } else if (option == "--key-file") {
            options.broker.keyFile = value;
        } else if (option == "--username") {
            options.broker.username = value;
        } else if (option == "--password-file") {
            options.broker.password.file = value;
        } else if (option == "--password-env") {
            options.broker.password.variable = value;
        } else if (option == "--device") {
            options.devices.push_back(DeviceFrom(value));
        } else {
            Usage("unknown option " + option);
        }
    }
    return options;
}

// "TAG=VALUE[:stale|:bad][@MS]" as a sample of the device.
bool SampleFrom(const mqtt::DeviceDefinition &device, const std::string &text, mqtt::Sample &sample,
                std::string &error) {
    const std::size_t equals = text.find('=');
    std::string value = equals == std::string::npos ? "" : text.substr(equals + 1);
    const std::string tag = text.substr(0, equals);
    std::size_t metric = 0;
    while (metric < device.metrics.size() && device.metrics[metric].tag != tag) ++metric;
    if (equals == std::string::npos || metric == device.metrics.size()) {
        error = "no tag " + tag + " in " + device.id;
        return false;
    }
    sample = {static_cast<std::uint32_t>(metric), std::nullopt, mqtt::Quality::kGood,
              std::chrono::system_clock::now()};
    if (const std::size_t at = value.rfind('@'); at != std::string::npos) {
        sample.readAt =
            mqtt::SystemTime(std::chrono::milliseconds(std::stoll(value.substr(at + 1))));
        value.erase(at);
    }
    for (const auto &[suffix, quality] :
         {std::pair{":stale", mqtt::Quality::kStale}, std::pair{":bad", mqtt::Quality::kBad}}) {
        if (value.ends_with(suffix)) {
            sample.quality = quality;
            value.erase(value.size() - std::string(suffix).size());
        }
    }
    if (value == "null") return true;
    switch (device.metrics[metric].kind) {
        case mqtt::ValueKind::kBoolean: sample.value = value == "true"; break;
        case mqtt::ValueKind::kInt16:
        case mqtt::ValueKind::kInt32:
            sample.value = static_cast<std::int32_t>(std::stol(value));
            break;
        case mqtt::ValueKind::kUInt16:
        case mqtt::ValueKind::kUInt32:
            sample.value = static_cast<std::uint32_t>(std::stoul(value));
            break;
        case mqtt::ValueKind::kFloat: sample.value = std::stof(value); break;
        case mqtt::ValueKind::kString: sample.value = value; break;
    }
    return true;
}

std::string Shown(const mqtt::Value &value) {
    if (const bool *b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    if (const std::int32_t *i = std::get_if<std::int32_t>(&value)) return std::to_string(*i);
    if (const std::uint32_t *u = std::get_if<std::uint32_t>(&value)) return std::to_string(*u);
    if (const float *f = std::get_if<float>(&value)) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, *f).ptr;
        return std::string(text, end);
    }
    return std::get<std::string>(value);
}

// One line of input as a call of the node's input side.
bool Run(mqtt::EdgeNode &node, const std::vector<mqtt::DeviceDefinition> &devices,
         const std::vector<std::string> &words, std::string &error) {
    if (words.size() < 2) {
        error = "a command names a device";
        return false;
    }
    std::size_t device = 0;
    while (device < devices.size() && devices[device].id != words[1]) ++device;
    if (device == devices.size()) device = std::stoul(words[1]);  // a number: any index at all
    if (words[0] == "lost") return node.Lost(device, error);
    if (words[0] == "burst" && words.size() == 5) {
        const long first = std::stol(words[3]);
        for (long i = 0; i < std::stol(words[4]); ++i) {
            mqtt::Sample sample;
            if (!SampleFrom(devices.at(device), words[2] + "=" + std::to_string(first + i), sample, error) ||
                !node.Cycle(device, std::span<const mqtt::Sample>(&sample, 1), error))
                return false;
        }
        return true;
    }
    std::vector<mqtt::Sample> samples(words.size() - 2);
    for (std::size_t i = 2; i < words.size(); ++i) {
        if (!SampleFrom(devices.at(device), words[i], samples[i - 2], error)) return false;
    }
    if (words[0] == "online") return node.Online(device, samples, error);
    if (words[0] == "cycle") return node.Cycle(device, samples, error);
    error = "unknown command " + words[0];
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    mqtt::NodeOptions options = OptionsFrom(argc, argv);
    std::mutex sayMutex;
    const auto say = [&sayMutex](const std::string &text) {
        const std::lock_guard<std::mutex> lock(sayMutex);
        std::fprintf(stderr, "mqtt: %s\n", text.c_str());
        std::fflush(stderr);
    };
    const std::vector<mqtt::DeviceDefinition> devices = options.devices;
    options.commands = [&sayMutex, &devices](const mqtt::DeviceCommand &command) {
        const mqtt::DeviceDefinition &device = devices.at(command.device);
        const std::lock_guard<std::mutex> lock(sayMutex);
        std::fprintf(stderr, "command %s %s=%s\n", device.id.c_str(),
                     device.metrics.at(command.metric).tag.c_str(), Shown(command.value).c_str());
        std::fflush(stderr);
    };
    std::string error;
    std::unique_ptr<mqtt::EdgeNode> node = mqtt::EdgeNode::Create(options, say, error);
    if (!node) {
        std::fprintf(stderr, "node_driver: %s\n", error.c_str());
        return 1;
    }
    node->Start();
    std::string line;
    while (std::getline(std::cin, line) && line != "stop") {
        std::vector<std::string> words;
        for (const std::string &word : Split(line, ' ')) {
            if (!word.empty()) words.push_back(word);
        }
        if (words.empty()) continue;
        error.clear();
        bool done = false;
        try {
            done = Run(*node, devices, words, error);
        } catch (const std::exception &e) {
            error = std::string("cannot read '") + line + "': " + e.what();
        }
        std::printf(done ? "ok\n" : "error: %s\n", error.c_str());
        std::fflush(stdout);
    }
    node->Stop();
    std::printf("stopped\n");
    return 0;
}
