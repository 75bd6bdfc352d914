// SPDX-License-Identifier: MIT
// Making a plan: a front end's request checked in the command line's order, images loaded once.
#include "Plan.h"

#include "ImageChecks.h"
#include "ImageSave.h"

#include <cctype>

namespace quillmar {

namespace {

bool EndsWith(const std::string& text, const char* end)
{
    const std::string tail = end;
    if (text.size() < tail.size()) return false;
    for (std::size_t k = 0; k < tail.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[text.size() - tail.size() + k]);
        if (std::tolower(c) != tail[k]) return false;
    }
    return true;
}

// A read-back is written as Intel HEX when asked, or when its name says so.
ImageFormat SaveFormat(ImageFormat chosen, const std::string& file)
{
    if (chosen != ImageFormat::Auto) return chosen;
    return EndsWith(file, ".hex") || EndsWith(file, ".eep") ? ImageFormat::IntelHex : ImageFormat::Raw;
}

MemoryJob JobFor(const PlanRequest& request, const MemoryRequest& memory)
{
    MemoryJob job;
    if (!memory.image.empty()) {
        job.action = request.verifyOnly ? MemoryAction::Verify : MemoryAction::Write;
        job.file = memory.image;
        // Until the image is loaded, Auto reads as raw.
        job.format = request.format == ImageFormat::IntelHex ? ImageFormat::IntelHex : ImageFormat::Raw;
    } else if (!memory.readInto.empty()) {
        job.action = MemoryAction::Read;
        job.file = memory.readInto;
        job.format = SaveFormat(request.format, memory.readInto);
    }
    return job;
}

// The option names are the command line's: its words are the plan's.
std::string Contradiction(const PlanRequest& request)
{
    for (const MemoryFacts& m : Memories) {
        if (request.severalBoards && !request.Of(m.memory).readInto.empty())
            return std::string("--read-") + m.key + ": reads one board into one file; give a single --port";
    }
    for (const MemoryFacts& m : Memories) {
        const MemoryRequest& asked = request.Of(m.memory);
        if (!asked.image.empty() && !asked.readInto.empty())
            return std::string("--read-") + m.key + ": --" + m.key + " names the " + m.name
                + " already; give one of the two";
    }
    if (request.verifyOnly && request.flash.image.empty() && request.eeprom.image.empty())
        return "--verify-only: needs --flash and/or --eeprom to compare";
    return {};
}

bool NothingAsked(const PlanRequest& request)
{
    for (const MemoryFacts& m : Memories) {
        const MemoryRequest& asked = request.Of(m.memory);
        if (!asked.image.empty() || !asked.readInto.empty()) return false;
    }
    return true;
}

std::shared_ptr<const Image>& ImageOf(RunInputs& inputs, Memory memory)
{
    return memory == Memory::Flash ? inputs.flashImage : inputs.eepromImage;
}

}  // namespace

RunInputs Plan::InputsFor(const std::string& port) const
{
    RunInputs own = inputs;
    own.portName = port;
    return own;
}

std::shared_ptr<Image> OwnImage(RunInputs& inputs, Memory memory)
{
    std::shared_ptr<const Image>& shared = ImageOf(inputs, memory);
    if (!shared) return nullptr;
    auto own = std::make_shared<Image>(*shared);
    shared = own;
    return own;
}

Planned MakePlan(const PlanRequest& request)
{
    Plan plan;
    for (const MemoryFacts& m : Memories) plan.jobs.Of(m.memory) = JobFor(request, request.Of(m.memory));
    const auto refuse = [&](RefusalKind kind, std::string words) { return Refusal{kind, std::move(words), plan.jobs}; };
    if (std::string why = Contradiction(request); !why.empty()) return refuse(RefusalKind::Contradiction, why);
    if (NothingAsked(request)) return refuse(RefusalKind::NothingToDo, text::SpecifyFiles);

    RunInputs& inputs = plan.inputs;
    inputs.baudText = std::to_string(request.baud);
    inputs.baudRate = request.baud;
    inputs.reset = request.reset;
    inputs.replyTimeoutMs = request.replyTimeoutMs;
    inputs.format = request.format;
    inputs.verify = request.verify;
    inputs.verifyOnly = request.verifyOnly;
    inputs.flashText = inputs.flashFileName = request.flash.image;
    inputs.eepromText = inputs.eepromFileName = request.eeprom.image;
    inputs.readFlash = !request.flash.readInto.empty();
    inputs.readEeprom = !request.eeprom.readInto.empty();

    // Everything named is checked before any board is reset, so that a
    // mistake costs nothing on the line.
    const bool verifying = request.verify || request.verifyOnly;
    for (const MemoryFacts& m : Memories) {
        const std::string& file = request.Of(m.memory).image;
        if (file.empty()) continue;
        auto image = std::make_shared<const Image>(LoadImage(file, m.maxImage, request.format));
        plan.jobs.Of(m.memory).format = image->format;
        ImageOf(inputs, m.memory) = image;
        if (std::string why = ImageRefusal(m, file, *image, verifying); !why.empty())
            return refuse(RefusalKind::BadImage, why);
    }
    for (const MemoryFacts& m : Memories) {
        const std::string& file = request.Of(m.memory).readInto;
        if (file.empty()) continue;
        if (std::string why = SaveRefusal(m, file, CheckSavable(file)); !why.empty())
            return refuse(RefusalKind::CannotSave, why);
    }
    return plan;
}

}  // namespace quillmar
