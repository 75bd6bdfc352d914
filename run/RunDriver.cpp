// SPDX-License-Identifier: MIT
#include "RunDriver.h"

#include "Device.h"
#include "ImageFile.h"
#include "Messages.h"
#include "Steps.h"
#include "serial/SerialLink.h"

namespace quillmar {

namespace {

struct MemoryStep {
    const std::string& fieldText;
    const std::string& fileName;
    std::uint64_t maxSize;
    const char* fileError;
    const char* tooLarge;
    MemoryReport& report;
    StepResult (*write)(StepContext&, const std::vector<std::uint8_t>&);
    StepResult (*verify)(StepContext&, const std::vector<std::uint8_t>&);
};

class Run {
public:
    Run(const RunInputs& inputs, Feedback& feedback, Link& link)
        : inputs_(inputs), feedback_(feedback), link_(link), status_(feedback)
    {
    }

    RunOutcome Execute()
    {
        if (inputs_.flashText.empty() && inputs_.eepromText.empty()) {
            Error(text::SpecifyFiles);
            return outcome_;
        }
        if (!link_.OpenPort(inputs_.portName, inputs_.baudText)) {
            outcome_.openFailure = link_.LastOpenFailure();
            Error(text::ComPortError);
            return outcome_;
        }
        link_.PulseDtr();

        LinkStatus s = device::Greet(link_);
        if (s == LinkStatus::Ok)
            s = Step({inputs_.flashText, inputs_.flashFileName, device::MaxFlashImageSize, text::FlashFileError,
                      text::FlashTooLarge, outcome_.flash, WriteFlash, VerifyFlash});
        if (s == LinkStatus::Ok)
            s = Step({inputs_.eepromText, inputs_.eepromFileName, device::EepromSize, text::EepromFileError,
                      text::EepromTooLarge, outcome_.eeprom, WriteEeprom, VerifyEeprom});
        if (s == LinkStatus::Ok) s = device::EndRun(link_);

        // Release the port before telling the user, so it is free at once.
        link_.ClosePort();
        if (s != LinkStatus::Ok) {
            outcome_.link = s;
            Error(s == LinkStatus::TimedOut ? text::DeviceNotResponding : text::ComPortError);
        }
        // A later step's texts must not hide that a verify failed.
        if (outcome_.verifyFailed) status_.Show(text::Failed);
        return outcome_;
    }

private:
    LinkStatus Step(const MemoryStep& memory)
    {
        if (memory.fieldText.empty()) return LinkStatus::Ok;
        Image image = LoadImage(memory.fileName, memory.maxSize);
        if (image.status == ImageStatus::Unreadable) {
            Error(memory.fileError);
            return LinkStatus::Ok;
        }
        if (image.status == ImageStatus::TooLarge) {
            Error(memory.tooLarge);
            return LinkStatus::Ok;
        }
        if (image.bytes.empty()) return LinkStatus::Ok;

        StepContext context{link_, status_};
        StepResult result = memory.write(context, image.bytes);
        if (result.link != LinkStatus::Ok) return result.link;
        memory.report.bytesWritten = static_cast<std::uint32_t>(image.bytes.size());
        if (!inputs_.verify) return LinkStatus::Ok;

        result = memory.verify(context, image.bytes);
        memory.report.verified = result.link == LinkStatus::Ok && !result.mismatch;
        if (result.mismatch) {
            outcome_.verifyFailed = true;
            outcome_.mismatches.push_back(*result.mismatch);
        }
        return result.link;
    }

    void Error(const char* message)
    {
        outcome_.errorShown = true;
        feedback_.ShowError(message);
    }

    const RunInputs& inputs_;
    Feedback& feedback_;
    Link& link_;
    StatusLine status_;
    RunOutcome outcome_;
};

}  // namespace

RunOutcome RunProgramming(const RunInputs& inputs, Feedback& feedback, Link& link)
{
    return Run(inputs, feedback, link).Execute();
}

RunOutcome RunProgramming(const RunInputs& inputs, Feedback& feedback)
{
    SerialLink link(inputs.replyTimeoutMs);
    return RunProgramming(inputs, feedback, link);
}

}  // namespace quillmar
