// SPDX-License-Identifier: MIT
// One programming run: open, reset and greet, each memory's steps in turn, the end, the outcome.
#include "RunDriver.h"

#include "Device.h"
#include "ImageFile.h"
#include "Memories.h"
#include "Steps.h"

#include <algorithm>

namespace quillmar {

namespace {

using StepFunction = StepResult (*)(StepContext&, const std::vector<std::uint8_t>&);
using ReadFunction = StepResult (*)(StepContext&, std::vector<std::uint8_t>&);

struct MemorySteps {
    StepFunction write;
    StepFunction verify;
    ReadFunction read;
};

// In the order of Memories.
constexpr MemorySteps StepsOf[] = {
    {.write = WriteFlash, .verify = VerifyFlash, .read = ReadFlash},
    {.write = WriteEeprom, .verify = VerifyEeprom, .read = ReadEeprom},
};

// What the inputs ask of one memory.
struct MemoryAsked {
    const std::string& fieldText;
    const std::string& fileName;
    const std::shared_ptr<const Image>& loaded;
    bool read;
};

MemoryAsked AskedOf(const RunInputs& inputs, Memory memory)
{
    if (memory == Memory::Flash) return {inputs.flashText, inputs.flashFileName, inputs.flashImage, inputs.readFlash};
    return {inputs.eepromText, inputs.eepromFileName, inputs.eepromImage, inputs.readEeprom};
}

class Run {
public:
    Run(const RunInputs& inputs, Feedback& feedback, Link& link) : inputs_(inputs), feedback_(feedback), link_(link) {}

    RunOutcome Execute()
    {
        if (inputs_.flashText.empty() && inputs_.eepromText.empty() && !inputs_.readFlash && !inputs_.readEeprom) {
            Error(ErrorKind::SpecifyFiles);
            return Ended();
        }
        link_.SetStopRequest(inputs_.stopRequest);
        if (link_.StopRequested()) {
            outcome_.link = LinkStatus::Interrupted;
            return Ended();
        }
        if (!link_.OpenPort(inputs_.portName, inputs_.baudText)) {
            outcome_.openFailure = link_.LastOpenFailure();
            Error(ErrorKind::PortError, std::nullopt, inputs_.portName);
            return Ended();
        }
        if (inputs_.baudRate != 0 && !link_.SetBaudRate(inputs_.baudRate)) {
            link_.ClosePort();
            outcome_.openFailure = OpenFailure::RateRefused;
            Error(ErrorKind::PortError, std::nullopt, inputs_.portName);
            return Ended();
        }
        LinkStatus s = Greet();
        for (const MemoryFacts& memory : Memories)
            if (s == LinkStatus::Ok) s = Steps(memory);
        if (s == LinkStatus::Ok) s = device::EndRun(link_);

        // Release the port before telling the user, so it is free at once.
        link_.ClosePort();
        outcome_.link = s;
        // An interrupted run is the front end's to report: it asked for it.
        if (s != LinkStatus::Ok && s != LinkStatus::Interrupted)
            Error(s == LinkStatus::TimedOut ? ErrorKind::NotResponding : ErrorKind::PortError, std::nullopt,
                  inputs_.portName);
        return Ended();
    }

private:
    // Only a silent greeting is retried: nothing has changed on the board yet.
    LinkStatus Greet()
    {
        const int attempts = 1 + std::max(inputs_.greetRetries, 0);
        LinkStatus s = LinkStatus::TimedOut;
        for (outcome_.attempts = 1;; ++outcome_.attempts) {
            RunReset(link_, inputs_.reset);
            s = device::Greet(link_);
            if (s != LinkStatus::TimedOut || outcome_.attempts == attempts) return s;
            feedback_.Retrying(outcome_.attempts + 1, attempts);
        }
    }

    LinkStatus Steps(const MemoryFacts& memory)
    {
        const MemoryAsked asked = AskedOf(inputs_, memory.memory);
        const MemorySteps& steps = StepsOf[static_cast<std::size_t>(memory.memory)];
        if (!asked.fieldText.empty()) {
            if (LinkStatus s = Program(memory, asked, steps); s != LinkStatus::Ok) return s;
        }
        if (!asked.read) return LinkStatus::Ok;
        MemoryReport& report = outcome_.Of(memory.memory);
        StepContext context{link_, feedback_};
        StepResult result = steps.read(context, report.readBack);
        if (result.link != LinkStatus::Ok) {
            report.readBack.clear();
            return BrokeOff(result, memory.reading, memory.readBack);
        }
        report.read = true;
        return LinkStatus::Ok;
    }

    // The image's write and verify, or its verify alone.
    LinkStatus Program(const MemoryFacts& memory, const MemoryAsked& asked, const MemorySteps& steps)
    {
        Image fromFile;
        if (!asked.loaded) fromFile = LoadImage(asked.fileName, memory.maxImage, inputs_.format);
        const Image& image = asked.loaded ? *asked.loaded : fromFile;
        // Broken Intel HEX is the file's error: never sent as the text it is.
        if (image.status == ImageStatus::Unreadable || image.status == ImageStatus::BadHex) {
            Error(ErrorKind::FileError, memory.memory, asked.fileName);
            return LinkStatus::Ok;
        }
        if (image.status == ImageStatus::TooLarge) {
            Error(ErrorKind::TooLarge, memory.memory, asked.fileName);
            return LinkStatus::Ok;
        }
        MemoryReport& report = outcome_.Of(memory.memory);
        const auto size = static_cast<std::uint32_t>(image.bytes.size());
        report.loaded = true;
        report.imageSize = size;
        if (size == 0) return LinkStatus::Ok;

        StepContext context{link_, feedback_};
        if (!inputs_.verifyOnly) {
            StepResult result = steps.write(context, image.bytes);
            // The EEPROM block counts its fill too; only image bytes are written ones.
            report.bytesWritten = std::min(result.done, size);
            if (result.link != LinkStatus::Ok) return BrokeOff(result, memory.writing, memory.WriteTotal(size));
            report.written = true;
            if (!inputs_.verify) return LinkStatus::Ok;
        }

        StepResult result = steps.verify(context, image.bytes);
        report.verified = result.link == LinkStatus::Ok && !result.mismatch;
        if (result.mismatch) {
            outcome_.verifyFailed = true;
            report.mismatch = result.mismatch;
        }
        if (result.link != LinkStatus::Ok) return BrokeOff(result, memory.verifying, memory.VerifyTotal(size));
        return LinkStatus::Ok;
    }

    LinkStatus BrokeOff(const StepResult& result, Phase phase, std::uint32_t total)
    {
        outcome_.unfinished = Unfinished{phase, result.done, total};
        return result.link;
    }

    void Error(ErrorKind kind, std::optional<Memory> memory = std::nullopt, const std::string& detail = {})
    {
        RunError error;
        error.kind = kind;
        error.memory = memory;
        error.openFailure = outcome_.openFailure;
        error.detail = detail;
        outcome_.errorShown = true;
        feedback_.Error(error);
    }

    RunOutcome Ended()
    {
        feedback_.RunEnded();
        return outcome_;
    }

    const RunInputs& inputs_;
    Feedback& feedback_;
    Link& link_;
    RunOutcome outcome_;
};

}  // namespace

RunOutcome RunProgramming(const RunInputs& inputs, Feedback& feedback, Link& link)
{
    return Run(inputs, feedback, link).Execute();
}

}  // namespace quillmar
