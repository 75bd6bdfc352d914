// SPDX-License-Identifier: MIT
#include "Device.h"
#include "Messages.h"
#include "ReadBack.h"
#include "Steps.h"

namespace quillmar {

// The whole EEPROM goes in one block: the image, then 0xFF up to its size.
StepResult WriteEeprom(StepContext& step, const std::vector<std::uint8_t>& image)
{
    constexpr std::uint32_t block = device::EepromSize;
    step.status.Show(std::string(text::EepromWriting) + "0%");
    if (LinkStatus s = device::BeginEepromWrite(step.link); s != LinkStatus::Ok) return Stopped(s, 0);
    for (std::uint32_t counter = 0; counter < block;) {
        const std::uint8_t data = counter < image.size() ? image[counter] : device::EepromFill;
        if (LinkStatus s = device::WriteEepromByte(step.link, data); s != LinkStatus::Ok) return Stopped(s, counter);
        ++counter;
        step.status.Progress(Phase::EepromWriting, counter, block);
    }
    if (LinkStatus s = device::EndEepromWrite(step.link); s != LinkStatus::Ok) return Stopped(s, block);
    StepResult result;
    result.done = block;
    return result;
}

// Compares as many bytes as the image has. The rest of the read-back stays
// queued; the reply wait of the end command takes it.
StepResult VerifyEeprom(StepContext& step, const std::vector<std::uint8_t>& image)
{
    ReadBack stream(step.link, device::BeginEepromRead(step.link));
    if (stream.Status() != LinkStatus::Ok) return Stopped(stream.Status(), 0);

    const auto size = static_cast<std::uint32_t>(image.size());
    for (std::uint32_t address = 0; address < size; ++address) {
        std::uint8_t found = 0;
        if (LinkStatus s = stream.Next(found); s != LinkStatus::Ok) return Stopped(s, address);
        if (found != image[address]) {
            step.status.Show(text::Failed);
            StepResult result;
            result.mismatch = VerifyMismatch{Memory::Eeprom, address, image[address], found, false};
            result.done = address + 1;
            return result;
        }
        step.status.Progress(Phase::EepromVerifying, address + 1, size);
    }
    StepResult result;
    result.done = size;
    return result;
}

}  // namespace quillmar
