// SPDX-License-Identifier: MIT
// A commissioning rehearsed with the wrong line settings: against the
// simulator's paced line of 9600 baud 8E2, a driver set to another speed,
// one stop bit or odd parity gets no answer, and vidid's hint sends the reader
// to the line settings; set right again, the same read reads the value.
// (Parity none and 7 data bits, which a pty cannot carry: the unit tests.)
#include <gtest/gtest.h>

#include <string>

#include "cli/fixture.h"

namespace {

using vidid::cli_test::Args;
using vidid::cli_test::Lines;
using vidid::cli_test::Outcome;
using vidid::cli_test::Show;
using vidid::cli_test::SimulatedController;

// The line the driver announces, so that vidid's defaults fit it.
class PacedController : public SimulatedController {
protected:
    PacedController() { serverOptions.paceBaud = 9600; }

    Outcome Read(const Args &settings) const {
        Args arguments = {"read", "--port", "./line", "--timeout", "30ms", "005000"};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        return Vidid(arguments);
    }
    std::uint32_t Damaged() const {
        return server->WithController(
            [](vidid::sim::Controller &c) { return c.counters().damaged; });
    }
};

struct SettingsCase {
    const char *name;
    Args settings;
};
void PrintTo(const SettingsCase &c, std::ostream *out) {
    *out << c.name;
}

class WrongSettings : public PacedController, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(WrongSettings, FailWithTwoAndTheLineSettingsAdviceAndTheRightOnesRead) {
    const Outcome outcome = Read(GetParam().settings);
    EXPECT_EQ(outcome.status, 2) << Show(outcome);
    EXPECT_EQ(outcome.out, "") << Show(outcome);
    ASSERT_EQ(Lines(outcome.err).size(), 1U) << Show(outcome);
    // The hint is what follows the driver's message.
    const std::size_t message = outcome.err.find("VIDID> ");
    const std::size_t hint =
        message == std::string::npos ? message : outcome.err.find("): ", message);
    ASSERT_NE(hint, std::string::npos) << "no driver's message and hint: " << Show(outcome);
    EXPECT_NE(outcome.err.find("--baud", hint), std::string::npos)
        << "the hint does not send the reader to the line settings: " << Show(outcome);
    EXPECT_GT(Damaged(), 0U) << "the controller's receiver dropped nothing";

    const Outcome right = Read({});
    ASSERT_EQ(right.status, 0) << Show(right);
    EXPECT_EQ(right.out, "DB   5  word   0   4660  0x1234\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongSettings,
    ::testing::Values(SettingsCase{"AnotherSpeed", {"--baud", "19200"}},
                      SettingsCase{"OneStopBit", {"--stop-bits", "1"}},
                      SettingsCase{"OddParityForEven", {"--parity", "odd"}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
