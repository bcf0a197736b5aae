// SPDX-License-Identifier: MIT
// The README's demo command: it installs only what the Linux build needs,
// says in one line what each step does, and runs the demo to its end.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/fixture.h"

namespace {

using vidid::cli_test::Lines;
using vidid::cli_test::Outcome;
using vidid::cli_test::Show;

const std::string kSource = VIDID_SOURCE_DIR;

std::vector<std::string> Packages(const char *job) {
    const Outcome outcome = vidid::cli_test::Run({"/bin/bash", kSource + "/scripts/deps.sh", "--list", job});
    EXPECT_EQ(outcome.status, 0) << Show(outcome);
    return Lines(outcome.out);
}

TEST(DemoScript, InstallsOnlyWhatTheLinuxBuildNeeds) {
    const std::vector<std::string> build = Packages("build");
    const std::vector<std::string> all = Packages("all");
    for (const char *needed : {"cmake", "ninja-build", "g++"}) {
        EXPECT_NE(std::find(build.begin(), build.end(), needed), build.end()) << needed;
    }
    // Wine, the i386 architecture, the cross compiler, clang and the test libraries are the test command's.
    for (const std::string &package : build) {
        for (const char *foreign : {"wine", ":i386", "mingw", "clang", "gtest", "googletest", "benchmark"}) {
            EXPECT_EQ(package.find(foreign), std::string::npos) << package << " is not for the Linux build";
        }
        EXPECT_NE(std::find(all.begin(), all.end(), package), all.end())
            << package << " is missing from the test command's packages";
    }
    EXPECT_GT(all.size(), build.size() + 5) << "the test command installs the rest";
}

TEST(DemoScript, SaysWhatEachStepDoesAndRunsTheDemo) {
    vidid::host::WorkingFolder build{"vidid-demo-build"};
    ASSERT_TRUE(build.Ok());
    // It builds the driver and vidid from nothing, beside the other tests: minutes.
    vidid::cli_test::Process demo({"/bin/bash", kSource + "/scripts/demo.sh"}, "",
                                  {"VIDID_DEMO_BUILD=" + build.path()});
    const Outcome outcome = demo.Finish(std::chrono::minutes(10));
    ASSERT_EQ(outcome.status, 0) << Show(outcome);
    std::vector<std::string> steps;
    for (const std::string &line : Lines(outcome.out)) {
        if (line.starts_with("demo: [")) steps.push_back(line);
    }
    ASSERT_EQ(steps.size(), 4U) << Show(outcome);
    EXPECT_EQ(steps[0].rfind("demo: [1/4] installing what the Linux build needs: cmake", 0), 0U) << steps[0];
    EXPECT_EQ(steps[1].rfind("demo: [2/4] configuring a release build in " + build.path(), 0), 0U) << steps[1];
    EXPECT_EQ(steps[2].rfind("demo: [3/4] building the driver and vidid", 0), 0U) << steps[2];
    EXPECT_EQ(steps[3].rfind("demo: [4/4] starting the simulated controller", 0), 0U) << steps[3];
    EXPECT_NE(outcome.out.find("all 12 steps gave the expected results\n"), std::string::npos)
        << Show(outcome);
    EXPECT_TRUE(std::filesystem::exists(build.path() + "/tools/vidid/vidid"));
}

}  // namespace
