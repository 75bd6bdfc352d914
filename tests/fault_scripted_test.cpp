// SPDX-License-Identifier: MIT
// Faults that need exact chunking to show, over an in-process link.
#include "run/RunDriver.h"
#include "support/RecordingFeedback.h"
#include "support/ScriptedDevice.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::test;

// Bytes waiting before the greeting (line noise, a reset's babble) must not
// pass for the device's answer: if the first reply wait returned them alone,
// every later wait would take the reply meant for the command before, and
// the flash read-back would start one byte early.
TEST(FaultScripted, BytesQueuedBeforeTheGreetingDoNotPutTheRepliesOutOfStep)
{
    TempDir files;
    WriteFile(files / "flash.bin", PatternImage(300, 1));
    WriteFile(files / "eeprom.eep", PatternImage(40, 2));
    RunInputs inputs;
    inputs.portName = "COM1";
    inputs.flashText = inputs.flashFileName = files / "flash.bin";
    inputs.eepromText = inputs.eepromFileName = files / "eeprom.eep";
    inputs.verify = true;

    ScriptedLink link;
    ScriptedDevice device(link);
    device.readBackChunks = {1};  // each reply is what one read finds, read-backs included
    link.Queue({0x00, 0xF0, 0x0D});
    RecordingFeedback feedback;
    RunOutcome outcome = RunProgramming(inputs, feedback, link);

    EXPECT_TRUE(feedback.Errors().empty());
    EXPECT_TRUE(outcome.flash.verified);
    EXPECT_TRUE(outcome.eeprom.verified);
    EXPECT_TRUE(device.Device().IsIdle());
}
