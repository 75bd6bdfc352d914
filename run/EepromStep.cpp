// SPDX-License-Identifier: MIT
// The EEPROM steps: the write of one full block, and the verify that drains the device's stream.
#include "Device.h"
#include "ReadBack.h"
#include "Steps.h"

namespace quillmar {

// The whole EEPROM goes in one block: the image, then 0xFF up to its size.
StepResult WriteEeprom(StepContext& step, const std::vector<std::uint8_t>& image)
{
    constexpr std::uint32_t block = device::EepromSize;
    step.feedback.PhaseStarted(Memory::Eeprom, Action::Write, block);
    if (LinkStatus s = device::BeginEepromWrite(step.link); s != LinkStatus::Ok) return Ended(step, Stopped(s, 0));
    for (std::uint32_t counter = 0; counter < block;) {
        const std::uint8_t data = counter < image.size() ? image[counter] : device::EepromFill;
        if (LinkStatus s = device::WriteEepromByte(step.link, data); s != LinkStatus::Ok)
            return Ended(step, Stopped(s, counter));
        ++counter;
        step.feedback.Progress(counter, block);
    }
    if (LinkStatus s = device::EndEepromWrite(step.link); s != LinkStatus::Ok) return Ended(step, Stopped(s, block));
    StepResult result;
    result.done = block;
    return Ended(step, result);
}

// Compares as many bytes as the image has, then takes the rest of the
// device's stream, quietly: left queued, it would be taken for the answer
// to the end command, and the port closed before the device gave it.
StepResult VerifyEeprom(StepContext& step, const std::vector<std::uint8_t>& image)
{
    const auto size = static_cast<std::uint32_t>(image.size());
    step.feedback.PhaseStarted(Memory::Eeprom, Action::Verify, size);
    ReadBack stream(step.link, device::BeginEepromRead(step.link));
    if (stream.Status() != LinkStatus::Ok) return Ended(step, Stopped(stream.Status(), 0));

    StepResult result;
    std::uint32_t taken = 0;
    for (; taken < size; ++taken) {
        std::uint8_t found = 0;
        if (LinkStatus s = stream.Next(found); s != LinkStatus::Ok) return Ended(step, Stopped(s, taken));
        if (found != image[taken]) {
            result.mismatch = VerifyMismatch{Memory::Eeprom, taken, image[taken], found, false};
            step.feedback.Mismatch(*result.mismatch);
            ++taken;
            break;
        }
        step.feedback.Progress(taken + 1, size);
    }
    result.done = taken;
    for (; taken < device::EepromSize; ++taken) {
        std::uint8_t ignored = 0;
        if (LinkStatus s = stream.Next(ignored); s != LinkStatus::Ok) {
            result.link = s;
            return Ended(step, result);
        }
    }
    return Ended(step, result);
}

}  // namespace quillmar
