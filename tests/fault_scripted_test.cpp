// SPDX-License-Identifier: MIT
// Faults that need the machine scripted to show: exact chunking, over an
// in-process link; a driver's transmit queue and the kernel's device
// tables, around the real link.
#include "run/Messages.h"
#include "run/RunDriver.h"
#include "serial/SerialLink.h"
#include "support/FakeDeviceTables.h"
#include "support/FakeDriver.h"
#include "support/HostStream.h"
#include "support/Process.h"
#include "support/Pty.h"
#include "support/RecordingFeedback.h"
#include "support/RunFixture.h"
#include "support/ScriptedDevice.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <linux/serial.h>

using namespace quillmar;
using namespace quillmar::test;

// Bytes waiting before the greeting (line noise, a reset's babble) must not
// pass for the device's answer: if the first reply wait returned them alone,
// every later wait would take the reply meant for the command before, and
// the flash read-back would start one byte early.
TEST(FaultScripted, BytesQueuedBeforeTheGreetingDoNotPutTheRepliesOutOfStep)
{
    TempDir files;
    const Plan plan = BothMemoriesVerified(files, PatternImage(300, 1), PatternImage(40, 2));

    ScriptedLink link;
    ScriptedDevice device(link);
    device.readBackChunks = {1};  // each reply is what one read finds, read-backs included
    link.Queue({0x00, 0xF0, 0x0D});
    RecordingFeedback feedback;
    RunOutcome outcome = RunProgramming(plan, "COM1", feedback, link);

    EXPECT_TRUE(feedback.Errors().empty());
    EXPECT_TRUE(outcome.memories[Memory::Flash].verified);
    EXPECT_TRUE(outcome.memories[Memory::Eeprom].verified);
    EXPECT_TRUE(device.Device().IsIdle());
}

// Faults of the port itself, through the real link and a real pty to the
// simulator, with what a pty cannot do scripted around them: a transmitter
// that stops sending (a driver's queue that never empties), and a real
// serial device that another program has open (device tables in which the
// pty is one). The run must end in time, say "Com port error!", send
// nothing past the fault, and leave the port free.
TEST(FaultScripted, APortThatFailsUnderTheRunOrIsHeldEndsItInTimeAndLeavesItFree)
{
    const auto flash = PatternImage(300, 1), eeprom = PatternImage(40, 2);
    constexpr std::size_t FlashData = 8;  // after b i v e w f and the two size bytes
    constexpr int TimeoutMs = 300;

    struct Row {
        const char* fault;
        std::optional<unsigned> stuckAt;  // the byte whose sending never ends
        bool heldAsRealDevice;
        std::size_t received;
        OpenFailure failure;
    } rows[] = {
        // Where else it may stop, and to the millisecond when, is run_timing_test's.
        {"the transmitter stops in the middle of the flash write", FlashData + 150, false, FlashData + 151,
         OpenFailure::None},
        {"a real serial device another program has open", std::nullopt, true, 0, OpenFailure::Busy},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        TempDir files;
        SimDevice sim({"--erase-ms", "1"});
        const Plan plan = BothMemoriesVerified(files, flash, eeprom);

        FakeDriver driver(sim.Path());
        if (row.stuckAt) driver.StickTransmitterAt(*row.stuckAt);
        FakeDeviceTables tables;
        std::unique_ptr<ChildProcess> holder;
        if (row.heldAsRealDevice) {
            tables.NoPtyDriver();
            tables.Subsystem(sim.Path(), "tty");
            holder = HoldOpen(sim.Path());
        }
        SerialLink link(TimeoutMs, tables.Tables());
        RecordingFeedback feedback;
        const auto start = std::chrono::steady_clock::now();
        const RunOutcome outcome = RunProgramming(plan, sim.Path(), feedback, link);
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_EQ(feedback.Errors(), std::vector<std::string>{text::ComPortError});
        EXPECT_EQ(outcome.openFailure, row.failure);
        if (row.stuckAt) {
            EXPECT_EQ(outcome.link, LinkStatus::PortFailed);
            EXPECT_GE(took, std::chrono::milliseconds(TimeoutMs));
        }
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(driver.ClosingWait(), row.stuckAt ? ASYNC_CLOSING_WAIT_NONE : 3000);

        holder.reset();
        EXPECT_EQ(ExclusiveFlag(sim.Path()), 0);
        sim.Stop();
        auto expected = ExpectedConversation(flash, eeprom, true);
        expected.resize(row.received);
        EXPECT_TRUE(sim.Received() == expected) << "the device received " << sim.Received().size() << " bytes";
    }
}
