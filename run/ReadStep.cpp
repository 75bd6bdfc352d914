// SPDX-License-Identifier: MIT
// The read steps: each memory's whole read-back area taken into the outcome.
#include "Device.h"
#include "ReadBack.h"
#include "Steps.h"

namespace quillmar {

namespace {

// Every data byte of a read-back stream, so that nothing of it is left
// queued for the next command.
StepResult ReadAll(StepContext& step, ReadResult (*begin)(Link&), Memory memory, std::uint32_t size,
                   std::vector<std::uint8_t>& contents)
{
    contents.clear();
    contents.reserve(size);
    step.feedback.PhaseStarted(memory, Action::Read, size);
    ReadBack stream(step.link, begin(step.link));
    if (stream.Status() != LinkStatus::Ok) return Ended(step, Stopped(stream.Status(), 0));
    for (std::uint32_t counter = 0; counter < size;) {
        std::uint8_t byte = 0;
        if (LinkStatus s = stream.Next(byte); s != LinkStatus::Ok) return Ended(step, Stopped(s, counter));
        contents.push_back(byte);
        ++counter;
        step.feedback.Progress(counter, size);
    }
    StepResult result;
    result.done = size;
    return Ended(step, result);
}

}  // namespace

StepResult ReadFlash(StepContext& step, std::vector<std::uint8_t>& contents)
{
    return ReadAll(step, device::BeginFlashRead, Memory::Flash, device::FlashReadBackSize, contents);
}

StepResult ReadEeprom(StepContext& step, std::vector<std::uint8_t>& contents)
{
    return ReadAll(step, device::BeginEepromRead, Memory::Eeprom, device::EepromSize, contents);
}

}  // namespace quillmar
