// SPDX-License-Identifier: MIT
// One programming run: open, reset and greet, each memory's steps in turn, the end, the outcome.
#include "RunDriver.h"

#include "Device.h"
#include "Memories.h"
#include "Steps.h"

#include <algorithm>
#include <chrono>

namespace quillmar {

namespace {

class Run {
public:
    Run(const Plan& plan, const std::string& port, Feedback& feedback, Link& link)
            : plan_(plan), port_(port), feedback_(feedback), link_(link), images_(plan.images)
    {}

    RunOutcome Execute(const std::atomic<bool>* stopRequest)
    {
        link_.SetStopRequest(stopRequest);
        if (link_.StopRequested()) {
            outcome_.link = LinkStatus::Interrupted;
            return Ended();
        }
        if (!link_.OpenPort(port_, plan_.baud)) {
            outcome_.openFailure = link_.LastOpenFailure();
            Error(ErrorKind::PortError, std::nullopt, port_);
            return Ended();
        }
        LinkStatus s = Greet();
        // A board without its number is left as it was: only the end is sent.
        const bool numbered = s != LinkStatus::Ok || !plan_.serialField || Number();
        for (const MemoryFacts& memory : Memories)
            if (s == LinkStatus::Ok && numbered) s = Steps(memory);
        if (s == LinkStatus::Ok) s = device::EndRun(link_);

        // Release the port before telling the user, so it is free at once.
        link_.ClosePort();
        outcome_.link = s;
        // An interrupted run is the front end's to report: it asked for it.
        if (s != LinkStatus::Ok && s != LinkStatus::Interrupted)
            Error(s == LinkStatus::TimedOut ? ErrorKind::NotResponding : ErrorKind::PortError, std::nullopt, port_);
        return Ended();
    }

private:
    // Only a silent greeting is retried: nothing has changed on the board yet.
    LinkStatus Greet()
    {
        const int attempts = 1 + std::max(plan_.greetRetries, 0);
        LinkStatus s = LinkStatus::TimedOut;
        for (outcome_.attempts = 1;; ++outcome_.attempts) {
            RunReset(link_, plan_.reset);
            s = device::Greet(link_);
            if (s != LinkStatus::TimedOut || outcome_.attempts == attempts) return s;
            feedback_.Retrying(outcome_.attempts + 1, attempts);
        }
    }

    // The moment between the greeting and the erase: the board has answered, nothing on it has
    // changed, and its bootloader waits for the next command no longer than a reply would take.
    bool Number()
    {
        using Clock = std::chrono::steady_clock;
        const std::chrono::milliseconds within(plan_.replyTimeoutMs);
        SerialOutcome& serial = outcome_.serial.emplace();
        const Clock::time_point asked = Clock::now();
        SerialAnswer answer = plan_.serialSource ? plan_.serialSource(within)
                                                 : SerialAnswer{.refusal = "no serial numbers to give"};
        std::string why;
        if (!answer.number) {
            serial.refusal = answer.refusal;
        } else if (Clock::now() - asked > within) {
            serial.late = true;
        } else if (!SerialNumberFits(*plan_.serialField, *answer.number, why)) {
            serial.refusal = why;
        } else if (const std::shared_ptr<Image> own = OwnImage(images_, Memory::Eeprom)) {
            own->bytes = StampSerialNumber(own->bytes, *plan_.serialField, *answer.number);
            serial.number = answer.number;
        } else {
            serial.refusal = "no EEPROM image to place the serial number in";
        }
        return !serial.Failed();
    }

    LinkStatus Steps(const MemoryFacts& memory)
    {
        const MemoryJob& job = plan_.jobs[memory.memory];
        if (job.action == MemoryAction::Write || job.action == MemoryAction::Verify) return Program(memory, job);
        if (job.action != MemoryAction::Read) return LinkStatus::Ok;
        MemoryReport& report = outcome_.memories[memory.memory];
        StepContext context{link_, feedback_};
        StepResult result = memory.read(context, report.readBack);
        if (result.link != LinkStatus::Ok) {
            report.readBack.clear();
            return BrokeOff(result, memory.reading, memory.readBack);
        }
        report.read = true;
        return LinkStatus::Ok;
    }

    // The image's write and verify, or its verify alone.
    LinkStatus Program(const MemoryFacts& memory, const MemoryJob& job)
    {
        const std::shared_ptr<const Image>& image = images_[memory.memory];
        // A plan holds only images that were loaded and fit.
        if (!image || image->status != ImageStatus::Ok) return LinkStatus::Ok;
        MemoryReport& report = outcome_.memories[memory.memory];
        const auto size = static_cast<std::uint32_t>(image->bytes.size());
        report.loaded = true;
        report.imageSize = size;
        // An empty image has nothing to send and nothing to say.
        if (size == 0) return LinkStatus::Ok;

        StepContext context{link_, feedback_};
        if (job.action == MemoryAction::Write) {
            StepResult result = memory.write(context, image->bytes);
            // The EEPROM block counts its fill too; only image bytes are written ones.
            report.bytesWritten = std::min(result.done, size);
            if (result.link != LinkStatus::Ok) return BrokeOff(result, memory.writing, memory.WriteTotal(size));
            report.written = true;
            if (!plan_.verify) return LinkStatus::Ok;
        }

        StepResult result = memory.verify(context, image->bytes);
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

    const Plan& plan_;
    const std::string& port_;
    Feedback& feedback_;
    Link& link_;
    // The plan's, but for the EEPROM image with this board's number in it.
    PerMemory<std::shared_ptr<const Image>> images_;
    RunOutcome outcome_;
};

}  // namespace

RunOutcome RunProgramming(const Plan& plan, const std::string& port, Feedback& feedback, Link& link,
                          const std::atomic<bool>* stopRequest)
{
    return Run(plan, port, feedback, link).Execute(stopRequest);
}

}  // namespace quillmar
