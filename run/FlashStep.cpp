// SPDX-License-Identifier: MIT
// The flash steps: the write byte by byte, and the verify over the whole read-back area.
#include "Device.h"
#include "ReadBack.h"
#include "Steps.h"

#include <algorithm>

namespace quillmar {

StepResult WriteFlash(StepContext& step, const std::vector<std::uint8_t>& image)
{
    const auto size = static_cast<std::uint32_t>(image.size());
    step.feedback.PhaseStarted(Memory::Flash, Action::Write, size);
    if (LinkStatus s = device::BeginFlashWrite(step.link, static_cast<std::uint16_t>(size)); s != LinkStatus::Ok)
        return Ended(step, Stopped(s, 0));
    for (std::uint32_t counter = 0; counter < size;) {
        if (LinkStatus s = device::WriteFlashByte(step.link, image[counter]); s != LinkStatus::Ok)
            return Ended(step, Stopped(s, counter));
        ++counter;
        step.feedback.Progress(counter, size);
    }
    StepResult result;
    result.done = size;
    return Ended(step, result);
}

// Compares the image with the device's read-back, then takes every byte the
// device still owes so that nothing is left queued for the next command.
StepResult VerifyFlash(StepContext& step, const std::vector<std::uint8_t>& image)
{
    constexpr std::uint32_t area = device::FlashReadBackSize;
    step.feedback.PhaseStarted(Memory::Flash, Action::Verify, area);
    ReadBack stream(step.link, device::BeginFlashRead(step.link));
    if (stream.Status() != LinkStatus::Ok) return Ended(step, Stopped(stream.Status(), 0));

    StepResult result;
    std::uint32_t owed = area;
    std::uint32_t counter = 0;
    const auto compared = static_cast<std::uint32_t>(std::min<std::size_t>(image.size(), area));
    for (std::uint32_t address = 0; address < compared; ++address) {
        std::uint8_t found = 0;
        if (LinkStatus s = stream.Next(found); s != LinkStatus::Ok) return Ended(step, Stopped(s, area - owed));
        --owed;
        if (found != image[address]) {
            result.mismatch = VerifyMismatch{Memory::Flash, address, image[address], found, false};
            break;
        }
        ++counter;
        step.feedback.Progress(counter, area);
    }
    // The device reads back only its area: an image past it cannot be
    // confirmed, so it cannot pass.
    if (!result.mismatch && image.size() > area)
        result.mismatch = VerifyMismatch{Memory::Flash, area, image[area], 0, true};
    if (result.mismatch) step.feedback.Mismatch(*result.mismatch);

    while (owed > 0) {
        std::uint8_t ignored = 0;
        if (LinkStatus s = stream.Next(ignored); s != LinkStatus::Ok) {
            result.link = s;
            result.done = area - owed;
            return Ended(step, result);
        }
        --owed;
        ++counter;
        step.feedback.Progress(counter, area);
    }
    result.done = area;
    return Ended(step, result);
}

}  // namespace quillmar
