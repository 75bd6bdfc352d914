// SPDX-License-Identifier: MIT
// Runs over an in-process link, where the chunking of the replies must be
// exact: the read-back loops are only right if they are right at every
// chunk boundary.
#include "run/Messages.h"
#include "run/Plan.h"
#include "run/RunDriver.h"
#include "support/RecordingFeedback.h"
#include "support/ScriptedDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmar;
using namespace quillmar::test;

namespace {

struct Chunking {
    const char* name;
    std::vector<std::size_t> chunks;
};

const Chunking Chunkings[] = {
    {"whole stream in the reply", {}},
    {"reply holds only the non-data byte", {1}},
    {"4096 queued, then the rest", {4096}},
    {"5000 queued, read as 4096 then 904", {5000}},
    {"empty successful reads between chunks", {1, 0, 0, 3, 0, 100}},
    {"byte by byte at the start", {1, 1, 1, 1, 1, 1, 1, 1}},
};

class ScriptedRun : public ::testing::Test {
protected:
    RunOutcome Run(ScriptedLink& link, const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& eeprom)
    {
        PlanRequest request;
        request.baud = 38400;
        request.verify = true;
        if (!flash.empty()) {
            WriteFile(files / "flash.bin", flash);
            request.memories[Memory::Flash].image = files / "flash.bin";
        }
        if (!eeprom.empty()) {
            WriteFile(files / "eeprom.bin", eeprom);
            request.memories[Memory::Eeprom].image = files / "eeprom.bin";
        }
        if (adjust) adjust(request);
        Planned planned = MakePlan(request);
        EXPECT_TRUE(std::holds_alternative<Plan>(planned));
        return RunProgramming(std::get<Plan>(planned), "COM3", feedback, link);
    }

    std::function<void(PlanRequest&)> adjust;
    TempDir files;
    RecordingFeedback feedback;
};

}  // namespace

TEST_F(ScriptedRun, VerifyPassesWhateverTheChunking)
{
    for (const Chunking& c : Chunkings) {
        SCOPED_TRACE(c.name);
        feedback = {};
        ScriptedLink link;
        ScriptedDevice device(link);
        device.readBackChunks = c.chunks;
        RunOutcome outcome = Run(link, PatternImage(5000), PatternImage(512, 4));

        EXPECT_TRUE(feedback.Errors().empty());
        EXPECT_TRUE(outcome.memories[Memory::Flash].verified);
        EXPECT_TRUE(outcome.memories[Memory::Eeprom].verified);
        EXPECT_TRUE(feedback.SawStatus("Flash veryfing... 100%"));
        EXPECT_EQ(feedback.LastStatus(), "EEPORM veryfing... 100%");
        EXPECT_TRUE(device.Device().IsIdle());
        // The drain took the whole flash read-back: the end command's reply
        // found nothing else waiting.
        for (unsigned maximum : link.readMaximums) EXPECT_EQ(maximum, RxBufferSize);
    }
}

TEST_F(ScriptedRun, MismatchIsFoundAtItsAddressWhateverTheChunking)
{
    // Addresses on and around the chunk boundaries the chunkings make.
    for (std::size_t address : {0u, 1u, 2u, 3u, 4094u, 4095u, 4096u, 4999u}) {
        for (const Chunking& c : Chunkings) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(address));
            feedback = {};
            ScriptedLink link;
            sim::ContentFaults faults;
            faults.corruptFlash = address;
            ScriptedDevice device(link, faults);
            device.readBackChunks = c.chunks;
            RunOutcome outcome = Run(link, PatternImage(5000), {});

            ASSERT_TRUE(outcome.memories[Memory::Flash].mismatch);
            EXPECT_EQ(outcome.memories[Memory::Flash].mismatch->address, address);
            EXPECT_EQ(feedback.LastStatus(), text::Failed);
            EXPECT_TRUE(feedback.Errors().empty());
            EXPECT_TRUE(device.Device().IsIdle());
        }
    }
}

TEST_F(ScriptedRun, LinkIsOpenedPulsedAndClosedOnceAroundTheConversation)
{
    ScriptedLink link;
    ScriptedDevice device(link);
    Run(link, PatternImage(3), {});
    EXPECT_EQ(link.opens, 1);
    EXPECT_EQ(link.openedName, "COM3");
    EXPECT_EQ(link.openedRate, 38400);
    // The window's pulse: DTR asserted 100 ms, cleared, 100 ms more.
    using Change = ScriptedLink::LineChange;
    EXPECT_EQ(link.lineChanges, (std::vector<Change>{{ModemLines::Dtr, true, 0}, {ModemLines::Dtr, false, 100}}));
    EXPECT_EQ(link.firstSentAtMs, 200u);
    EXPECT_EQ(link.closes, 1);
    EXPECT_EQ(link.sent, Concat({Bytes("bivewf"), {0x00, 0x03}, PatternImage(3), Bytes("rfq")}));
}

TEST_F(ScriptedRun, AnExactRateIsSetAndTheResetSequenceRunBeforeTheGreeting)
{
    using Change = ScriptedLink::LineChange;
    constexpr ModemLines Dtr = ModemLines::Dtr, Rts = ModemLines::Rts, Both = ModemLines::DtrAndRts;
    const struct {
        const char* reset;
        std::vector<Change> changes;
        std::uint64_t greetedAtMs;
    } cases[] = {
        {"rts", {{Rts, true, 0}, {Rts, false, 100}}, 200},
        {"dtr+rts", {{Both, true, 0}, {Both, false, 100}}, 200},
        {"none", {}, 0},
        // An inverted reset on RTS, then a long pulse on DTR; the lines left as the sequence leaves them.
        {"R0 W50 R1 D1 W250, D0", {{Rts, false, 0}, {Rts, true, 50}, {Dtr, true, 50}, {Dtr, false, 300}}, 300},
        {"D1 W0 W7", {{Dtr, true, 0}}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reset);
        ScriptedLink link;
        ScriptedDevice device(link);
        adjust = [&](PlanRequest& request) {
            request.baud = 230400;
            request.reset = *ParseReset(c.reset).sequence;
        };
        Run(link, PatternImage(3), {});
        EXPECT_EQ(link.openedRate, 230400);
        EXPECT_EQ(link.lineChanges, c.changes);
        EXPECT_EQ(link.firstSentAtMs, c.greetedAtMs);
        EXPECT_EQ(link.sent, Concat({Bytes("bivewf"), {0x00, 0x03}, PatternImage(3), Bytes("rfq")}));
    }

    // A rate the port will not take: the run ends before the reset, with nothing sent.
    feedback = {};
    ScriptedLink link;
    ScriptedDevice device(link);
    link.rateSucceeds = false;
    adjust = [](PlanRequest& request) { request.baud = 230400; };
    RunOutcome outcome = Run(link, PatternImage(3), {});
    EXPECT_EQ(outcome.openFailure, OpenFailure::RateRefused);
    EXPECT_EQ(feedback.Errors(), std::vector<std::string>{text::ComPortError});
    EXPECT_TRUE(link.lineChanges.empty());
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(ScriptedRun, PortFailingUnderTheRunStopsItAtOnce)
{
    // The device answers the first `answered` bytes, then the port is gone.
    struct Case {
        std::size_t answered;
        std::size_t sent;  // the run stops at the first reply wait that fails
    } cases[] = {
        {0, 1},   {4, 5},     {10, 11},
        {20, 21}, {300, 534},  // EEPROM bytes go out without replies: the block's end finds it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answered);
        feedback = {};
        ScriptedLink link;
        ScriptedDevice device(link);
        link.whenSilent = LinkStatus::PortFailed;
        auto answer = link.onSend;
        link.onSend = [&, answer](std::uint8_t byte, ScriptedLink& l) {
            if (l.sent.size() <= c.answered) answer(byte, l);
        };
        RunOutcome outcome = Run(link, PatternImage(10), PatternImage(10));
        EXPECT_EQ(feedback.Errors(), std::vector<std::string>{text::ComPortError});
        EXPECT_EQ(outcome.link, LinkStatus::PortFailed);
        EXPECT_EQ(link.closes, 1);
        EXPECT_EQ(link.sent.size(), c.sent);
    }
}
