// SPDX-License-Identifier: MIT
// Many runs in one process against one simulator, as a production line
// would drive the run driver all day: nothing may pile up between runs.
#include "run/Reset.h"
#include "run/RunDriver.h"
#include "support/RecordingFeedback.h"
#include "support/RunFixture.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMAR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLMAR_ASAN 1
#endif

using namespace quillmar;
using namespace quillmar::test;

namespace {

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

long ResidentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

TEST(Soak, ThreeHundredRunsLeaveDescriptorsAndMemoryLevel)
{
    constexpr int Runs = 300;
    constexpr int WarmUp = 20;  // first runs fill caches and allocator pools

    SimDevice sim({"--erase-ms", "5"});
    TempDir files;
    Plan plan = BothMemoriesVerified(files, PatternImage(256, 1), PatternImage(64, 2));
    // The pulse's lines are still set; its 200 ms of waiting, which holds
    // nothing, would be most of the soak's time.
    plan.reset = *ParseReset("D1 D0").sequence;

    const auto start = std::chrono::steady_clock::now();
    std::size_t fdsBefore = 0;
    long rssBefore = 0;
    for (int run = 1; run <= Runs; ++run) {
        RecordingFeedback feedback;
        const RunOutcome outcome = RunProgramming(plan, sim.Path(), feedback);
        ASSERT_TRUE(feedback.Errors().empty()) << "run " << run << ": " << feedback.Errors().front();
        ASSERT_TRUE(outcome.memories[Memory::Flash].verified && outcome.memories[Memory::Eeprom].verified)
            << "run " << run;
        if (run == WarmUp) {
            fdsBefore = OpenDescriptors();
            rssBefore = ResidentKiB();
        }
    }
    const std::size_t fdsAfter = OpenDescriptors();
    const long rssAfter = ResidentKiB();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf(
        "soak: %d runs in %.1f s; open descriptors %zu -> %zu; resident %ld KiB -> %ld KiB (after run %d, "
        "after run %d)\n",
        Runs, seconds, fdsBefore, fdsAfter, rssBefore, rssAfter, WarmUp, Runs);
    EXPECT_EQ(fdsAfter, fdsBefore);
#if !defined(QUILLMAR_ASAN)
    // The sanitizer's quarantine grows memory on purpose; its leak check
    // stands in for this bound there.
    EXPECT_LE(rssAfter - rssBefore, 512);
#endif
}
