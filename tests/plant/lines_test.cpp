// SPDX-License-Identifier: MIT
// Several lines at once, each with its host of the driver on a thread of its
// own and its own simulated controller: each host's messages, trace and cause
// are those of its own line, though the driver's sinks have no channel.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/host.h"
#include "host/working_folder.h"
#include "sim/controller.h"
#include "sim/pty_server.h"

namespace {

using vidid::cli::Address;
using vidid::cli::Cause;
using vidid::cli::CauseName;
using vidid::cli::Diagnosis;
using vidid::cli::Host;
using vidid::sim::Fault;
using vidid::sim::FaultAction;
using vidid::sim::Kind;

constexpr int kReads = 3;

struct LineCase {
    const char *name;
    Fault fault;  // on every dialogue
    Cause cause;
    const char *reason;   // in the driver's message that says why
    const char *foreign;  // in the other line's messages only
};

// One silent controller, one that refuses with DLE NAK.
const LineCase kLines[] = {
    {"silent", {Kind::Any, 1, FaultAction::Silent, 0, {}, 0}, Cause::kNoAnswer,
     "ReadDBAddr() Receive() error #1", "Waited for DLE ACK"},
    {"refusing", {Kind::Any, 1, FaultAction::Wrong, 0, {0x10, 0x15}, 0}, Cause::kWrongReply,
     "Waited for DLE ACK but got 10 15", "Receive() error"},
};

struct Outcome {
    std::vector<Diagnosis> diagnoses;
    std::vector<std::vector<std::string>> messages;
    std::vector<std::size_t> bytesReceived;
};

TEST(HostLines, TwoLinesFailingAtOnceKeepEachItsOwnCause) {
    vidid::host::WorkingFolder folder("vidid-lines");
    ASSERT_TRUE(folder.Ok());
    std::vector<std::unique_ptr<vidid::sim::PtyServer>> servers;
    std::vector<std::unique_ptr<Host>> hosts;
    for (const LineCase &line : kLines) {
        vidid::sim::Controller controller;
        controller.DefineDb(5, 0x0200);
        std::string error;
        ASSERT_TRUE(controller.faults().Add(line.fault, &error)) << error;
        servers.push_back(std::make_unique<vidid::sim::PtyServer>(std::move(controller)));
        ASSERT_TRUE(servers.back()->Start(error)) << error;
        ASSERT_TRUE(folder.Link(line.name, servers.back()->SlavePath()));
        hosts.push_back(std::make_unique<Host>());
        ASSERT_TRUE(hosts.back()->Start(VIDID_LIBRARY_PATH, error)) << error;
    }

    // Both lines read at the same time, each on its thread, a few times over.
    std::vector<Outcome> outcomes(std::size(kLines));
    std::latch ready(static_cast<std::ptrdiff_t>(std::size(kLines)));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::size(kLines); ++i) {
        threads.emplace_back([&, i] {
            Host &host = *hosts[i];
            vidid::cli::ChannelSettings settings;
            settings.port = settings.given = std::string("./") + kLines[i].name;
            settings.timeout = 3;  // 30 ms: a silent line fails soon
            settings.line = {9600, 8, 2, 2};
            settings.channel = static_cast<std::uint32_t>(i + 1);
            const std::int32_t opened = host.ColdStart(settings);
            ready.arrive_and_wait();
            if (opened != NUV_DONE) return;
            for (int read = 0; read < kReads; ++read) {
                std::uint16_t value = 0;
                const std::int32_t result = host.SingleRead(Address{5, 0, -1}, value);
                outcomes[i].diagnoses.push_back(host.Diagnose(result));
                outcomes[i].messages.push_back(host.MessageTexts());
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    for (std::size_t i = 0; i < std::size(kLines); ++i) {
        const LineCase &line = kLines[i];
        ASSERT_EQ(outcomes[i].diagnoses.size(), static_cast<std::size_t>(kReads))
            << line.name << ": the port did not open";
        for (int read = 0; read < kReads; ++read) {
            const Diagnosis &diagnosis = outcomes[i].diagnoses[read];
            EXPECT_EQ(diagnosis.cause, line.cause)
                << line.name << " read " << read << ": " << CauseName(diagnosis.cause) << " ("
                << diagnosis.reason << ")";
            EXPECT_NE(diagnosis.reason.find(line.reason), std::string::npos)
                << line.name << " read " << read << ": " << diagnosis.reason;
            const LineCase &other = kLines[1 - i];
            for (const std::string &message : outcomes[i].messages[read]) {
                EXPECT_EQ(message.find(line.foreign), std::string::npos)
                    << line.name << " got the " << other.name << " line's message: " << message;
            }
        }
    }
    hosts.clear();
    for (auto &server : servers) server->Stop();
}

TEST(HostLines, AHostThatEndsLeavesTheOthersTheirMessages) {
    std::string error;
    auto first = std::make_unique<Host>();
    Host second;
    ASSERT_TRUE(first->Start(VIDID_LIBRARY_PATH, error)) << error;
    ASSERT_TRUE(second.Start(VIDID_LIBRARY_PATH, error)) << error;
    first.reset();
    // A refused address says why in a message, which still reaches the host.
    Address address;
    EXPECT_NE(second.ParseSingle("300000", std::nullopt, address), NUV_DONE);
    EXPECT_FALSE(second.Messages().empty()) << "the first host took the sinks along";
    EXPECT_NE(second.Reason().find("Illegal"), std::string::npos) << second.Reason();
}

}  // namespace
