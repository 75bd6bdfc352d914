// SPDX-License-Identifier: MIT
#include "Device.h"
#include "ReadBack.h"
#include "Steps.h"

namespace quillmar {

namespace {

// Every data byte of a read-back stream, so that nothing of it is left
// queued for the next command.
StepResult ReadAll(StepContext& step, ReadResult (*begin)(Link&), Phase phase, std::uint32_t size,
                   std::vector<std::uint8_t>& contents)
{
    contents.clear();
    contents.reserve(size);
    step.status.Progress(phase, 0, size);
    ReadBack stream(step.link, begin(step.link));
    if (stream.Status() != LinkStatus::Ok) return Stopped(stream.Status(), 0);
    for (std::uint32_t counter = 0; counter < size;) {
        std::uint8_t byte = 0;
        if (LinkStatus s = stream.Next(byte); s != LinkStatus::Ok) return Stopped(s, counter);
        contents.push_back(byte);
        ++counter;
        step.status.Progress(phase, counter, size);
    }
    StepResult result;
    result.done = size;
    return result;
}

}  // namespace

StepResult ReadFlash(StepContext& step, std::vector<std::uint8_t>& contents)
{
    return ReadAll(step, device::BeginFlashRead, Phase::FlashReading, device::FlashReadBackSize, contents);
}

StepResult ReadEeprom(StepContext& step, std::vector<std::uint8_t>& contents)
{
    return ReadAll(step, device::BeginEepromRead, Phase::EepromReading, device::EepromSize, contents);
}

}  // namespace quillmar
