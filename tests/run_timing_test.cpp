// SPDX-License-Identifier: MIT
// The run's timing rules on a virtual clock, to the millisecond: how long a
// reply is awaited, what a line that goes quiet or away costs, and where a
// stop request ends the run. The real link keeps one test of each rule
// over a pty (serial_link_test), which shows the clock here is honest.
#include "run/Messages.h"
#include "run/RunDriver.h"
#include "support/ClockedLink.h"
#include "support/HostStream.h"
#include "support/RecordingFeedback.h"
#include "support/RunFixture.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace quillmar;
using namespace quillmar::test;

namespace {

// Where the bytes of a run of 2000 flash and 100 EEPROM bytes, verified, fall.
constexpr std::size_t Erase = 3;
constexpr std::size_t FlashData = 8;
constexpr std::size_t FlashReadSelect = 2009;
constexpr std::size_t EepromBlockEnd = 2523;
constexpr std::uint64_t ResetEndsMs = 200;  // the default pulse

class RunTiming : public ::testing::Test {
protected:
    Plan Inputs(int timeoutMs)
    {
        Plan plan = BothMemoriesVerified(files, flash, eeprom);
        plan.replyTimeoutMs = timeoutMs;
        return plan;
    }

    RunOutcome Run(ClockedLink& link, const Plan& plan)
    {
        feedback = {};
        return RunProgramming(plan, "COM1", feedback, link, &link.stop);
    }

    // When the line last carried a byte either way.
    static std::uint64_t QuietSince(const ClockedLink& link)
    {
        return std::max({ResetEndsMs, link.leftAtMs.empty() ? 0 : link.leftAtMs.back(), link.lastTakenAtMs});
    }

    const std::vector<std::uint8_t> flash = PatternImage(2000, 1), eeprom = PatternImage(100, 2);
    const std::vector<std::uint8_t> whole = ExpectedConversation(flash, eeprom, true);
    TempDir files;
    RecordingFeedback feedback;
};

}  // namespace

// A reply is awaited for the whole time-out and not a millisecond more,
// wherever it is due; a device that takes seconds is waited for.
TEST_F(RunTiming, AReplyIsAwaitedForTheWholeTimeOutAndNoLonger)
{
    const int Default = Plan{}.replyTimeoutMs;
    ASSERT_EQ(Default, 5000);
    const struct {
        const char* name;
        int timeoutMs;
        std::map<std::size_t, std::uint64_t> delays;  // by the byte answered late
        std::optional<std::size_t> failsAt;           // the byte whose reply is given up on
    } cases[] = {
        {"greeting, inside by 1 ms", 300, {{0, 299}}, {}},
        {"greeting, at the time-out", 300, {{0, 300}}, {}},
        {"greeting, outside by 1 ms", 300, {{0, 301}}, 0},
        {"erase, inside by 1 ms", 300, {{Erase, 299}}, {}},
        {"erase, outside by 1 ms", 300, {{Erase, 301}}, Erase},
        {"flash read-back, inside by 1 ms", 300, {{FlashReadSelect, 299}}, {}},
        {"flash read-back, outside by 1 ms", 300, {{FlashReadSelect, 301}}, FlashReadSelect},
        {"EEPROM block, inside by 1 ms", 300, {{EepromBlockEnd, 299}}, {}},
        {"EEPROM block, outside by 1 ms", 300, {{EepromBlockEnd, 301}}, EepromBlockEnd},
        {"the default, inside by 1 ms", Default, {{Erase, 4999}}, {}},
        {"the default, outside by 1 ms", Default, {{Erase, 5001}}, Erase},
        {"erase, read-back and EEPROM block each 3 s late",
         Default,
         {{Erase, 3000}, {FlashReadSelect, 3000}, {EepromBlockEnd, 3000}},
         {}},
    };
    ClockedLink prompt;
    Run(prompt, Inputs(300));
    ASSERT_TRUE(feedback.Errors().empty());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockedLink link(c.timeoutMs);
        link.replyDelayMs = c.delays;
        const RunOutcome outcome = Run(link, Inputs(c.timeoutMs));
        if (c.failsAt) {
            EXPECT_EQ(feedback.Errors(), std::vector<std::string>{text::DeviceNotResponding});
            EXPECT_EQ(outcome.link, LinkStatus::TimedOut);
            ASSERT_EQ(link.sent.size(), *c.failsAt + 1);  // nothing after the silence
            EXPECT_EQ(link.nowMs, link.leftAtMs.back() + static_cast<std::uint64_t>(c.timeoutMs));
        } else {
            EXPECT_TRUE(feedback.Errors().empty());
            EXPECT_TRUE(outcome.memories[Memory::Flash].verified && outcome.memories[Memory::Eeprom].verified);
            EXPECT_EQ(link.sent, whole);
            // Each late reply cost its lateness and nothing more.
            std::uint64_t late = 0;
            for (const auto& [byte, ms] : c.delays) late += ms;
            EXPECT_EQ(link.nowMs, prompt.nowMs + late);
        }
        EXPECT_EQ(link.closes, 1);
    }
}

// A device that goes quiet costs one time-out from its last byte; a port
// that goes away is reported at once; a transmitter that stops sending is
// given up on after the time-out. Nothing is sent past the fault.
TEST_F(RunTiming, ALineThatGoesQuietOrAwayEndsTheRunAtTheRightMoment)
{
    constexpr int TimeoutMs = 300;
    const struct {
        const char* name;
        std::function<void(ClockedLink&)> fault;
        const char* message;
        LinkStatus status;
        std::size_t sent;
        std::uint64_t afterQuietMs;
    } cases[] = {
        {"never answers", [](ClockedLink& l) { l.silentFrom = 0; }, text::DeviceNotResponding, LinkStatus::TimedOut, 1,
         TimeoutMs},
        {"stops in the flash write", [](ClockedLink& l) { l.silentFrom = 300; }, text::DeviceNotResponding,
         LinkStatus::TimedOut, 301, TimeoutMs},
        {"short flash read-back", [](ClockedLink& l) { l.Device() = sim::Bootloader(0, {.shortFlash = 100}); },
         text::DeviceNotResponding, LinkStatus::TimedOut, FlashReadSelect + 1, TimeoutMs},
        {"hangs up in the flash write", [](ClockedLink& l) { l.hangsUpAfter = 300; }, text::ComPortError,
         LinkStatus::PortFailed, 300, 0},
        {"the transmitter stops at the first byte", [](ClockedLink& l) { l.transmitterStopsAt = 0; },
         text::ComPortError, LinkStatus::PortFailed, 0, TimeoutMs},
        {"the transmitter stops in the middle of the flash write",
         [](ClockedLink& l) { l.transmitterStopsAt = FlashData + 150; }, text::ComPortError, LinkStatus::PortFailed,
         FlashData + 150, TimeoutMs},
        {"the transmitter stops at the end command", [&](ClockedLink& l) { l.transmitterStopsAt = whole.size() - 1; },
         text::ComPortError, LinkStatus::PortFailed, whole.size() - 1, TimeoutMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockedLink link(TimeoutMs);
        c.fault(link);
        const RunOutcome outcome = Run(link, Inputs(TimeoutMs));
        EXPECT_EQ(feedback.Errors(), std::vector<std::string>{c.message});
        EXPECT_EQ(outcome.link, c.status);
        EXPECT_EQ(outcome.memories[Memory::Flash].verified, c.sent == whole.size() - 1);
        EXPECT_EQ(link.sent, std::vector<std::uint8_t>(whole.begin(), whole.begin() + c.sent));
        EXPECT_EQ(link.nowMs, QuietSince(link) + c.afterQuietMs);
        EXPECT_EQ(link.closes, 1);
    }
}

// A stop request ends whatever wait is under way at its moment, and the
// run sends nothing more and reports no error of its own.
TEST_F(RunTiming, AStopRequestEndsTheRunAtItsMoment)
{
    constexpr int Long = 60'000;
    using Stop = ClockedLink::StopMoment;
    const struct {
        const char* name;
        std::function<void(ClockedLink&)> setup;
        Stop stop;
        std::size_t sent;
        std::optional<std::uint32_t> written;  // flash bytes the device confirmed
        std::vector<LineChange> lines = {};    // empty: the whole pulse
    } cases[] = {
        {"in the reset's first wait", {}, {{}, 50}, 0, {}, {{ModemLines::Dtr, true, 0}}},
        {"in the reset's second wait", {}, {{}, 150}, 0, {}},
        {"awaiting a reply 20 s late",
         [](ClockedLink& l) { l.replyDelayMs[FlashData + 500] = 20'000; },
         {FlashData + 500, 1234},
         FlashData + 501,
         500},
        {"a millisecond before a silent device's time-out",
         [](ClockedLink& l) { l.silentFrom = FlashData + 500; },
         {FlashData + 500, Long - 1},
         FlashData + 501,
         500},
        {"while a stopped transmitter is awaited",
         [](ClockedLink& l) { l.transmitterStopsAt = FlashData + 500; },
         {FlashData + 499, 100},
         FlashData + 500,
         500},
    };
    const std::vector<LineChange> pulse = {{ModemLines::Dtr, true, 0}, {ModemLines::Dtr, false, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockedLink link(Long);
        if (c.setup) c.setup(link);
        link.stopAt = c.stop;
        const RunOutcome outcome = Run(link, Inputs(Long));

        EXPECT_EQ(outcome.link, LinkStatus::Interrupted);
        EXPECT_TRUE(feedback.Errors().empty());
        EXPECT_EQ(link.sent, std::vector<std::uint8_t>(whole.begin(), whole.begin() + c.sent));
        const std::uint64_t from = c.stop.afterByte ? link.leftAtMs.at(*c.stop.afterByte) : 0;
        EXPECT_EQ(link.nowMs, from + c.stop.ms);
        EXPECT_EQ(link.lineChanges, c.lines.empty() ? pulse : c.lines);
        EXPECT_EQ(link.closes, 1);
        if (c.written) {
            ASSERT_TRUE(outcome.unfinished);
            EXPECT_EQ(outcome.unfinished->phase, Phase::FlashWriting);
            EXPECT_EQ(outcome.unfinished->done, *c.written);
        }
    }
}
