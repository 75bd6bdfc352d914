// SPDX-License-Identifier: MIT
// Making a plan: every image loaded once and checked, every refusal found, before any port opens.
#include "Plan.h"

#include "ImageSave.h"
#include "Sha256.h"

#include <cctype>

namespace quillmar {

namespace {

// The letters of `text` are lowered but those of `end` are not, so `end` must be given in lower
// case. "FW.HEX" ends with ".hex": the comparison starts at index 6 - 4 = 2, the dot, and runs to
// the X.
bool EndsWith(const std::string& text, const char* end)
{
    const std::string tail = end;
    // Without this the unsigned subtraction below would wrap for a text shorter than the ending
    // and index outside it.
    if (text.size() < tail.size()) return false;
    for (std::size_t k = 0; k < tail.size(); ++k) {
        // std::tolower is undefined for negative values other than EOF, which a plain char can
        // hold for bytes above 127, as in UTF-8 file names.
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

// An image takes precedence when a memory is asked for both ways, so the jobs of a ReadAndWrite
// refusal show the write or verify. A memory not asked for at all keeps the default action, None.
MemoryJob JobFor(const PlanRequest& request, const MemoryRequest& memory)
{
    MemoryJob job;
    if (memory.AsksImage()) {
        job.action = request.verifyOnly ? MemoryAction::Verify : MemoryAction::Write;
        job.file = memory.image.value_or("");
        // Until the image is loaded, Auto reads as raw.
        job.format = request.format == ImageFormat::IntelHex ? ImageFormat::IntelHex : ImageFormat::Raw;
    } else if (memory.AsksRead()) {
        job.action = MemoryAction::Read;
        job.file = memory.readInto;
        // For a read that is saved nowhere the name is empty, so Auto gives Raw here.
        job.format = SaveFormat(request.format, memory.readInto);
    }
    return job;
}

// Returns the first contradiction only. The loops are separate so that a read-back with several
// boards, in either memory, is reported ahead of a memory both read and written.
std::optional<Refusal> Contradiction(const PlanRequest& request)
{
    for (const MemoryFacts& m : Memories) {
        if (request.severalBoards && request.memories[m.memory].AsksRead())
            return Refusal{.rule = RefusalRule::ReadWithSeveralBoards, .memory = m.memory};
    }
    for (const MemoryFacts& m : Memories) {
        const MemoryRequest& asked = request.memories[m.memory];
        if (asked.AsksImage() && asked.AsksRead())
            return Refusal{.rule = RefusalRule::ReadAndWrite, .memory = m.memory, .file = asked.readInto};
    }
    bool anyImage = false;
    for (const MemoryRequest& asked : request.memories) anyImage = anyImage || asked.AsksImage();
    if (request.verifyOnly && !anyImage) return Refusal{.rule = RefusalRule::VerifyOnlyWithoutImage};
    return std::nullopt;
}

bool NothingAsked(const PlanRequest& request)
{
    for (const MemoryRequest& asked : request.memories)
        if (asked.AsksImage() || asked.AsksRead()) return false;
    return true;
}

// Why an image cannot be used, if it cannot.
std::optional<Refusal> ImageRefusal(const MemoryFacts& memory, const std::string& file, const Image& image,
                                    bool refuseUnverifiable, const std::optional<std::string>& sha256)
{
    // The rule is still the default NothingToDo here, so each path that returns this refusal must
    // set its own first.
    Refusal refusal{.memory = memory.memory, .file = file, .error = image.error, .hex = image.hex};
    switch (image.status) {
    case ImageStatus::Ok: break;
    case ImageStatus::Unreadable: refusal.rule = RefusalRule::Unreadable; return refusal;
    case ImageStatus::BadHex: refusal.rule = RefusalRule::BadHex; return refusal;
    case ImageStatus::TooLarge:
        refusal.rule = RefusalRule::TooLarge;
        refusal.size = image.fileSize;
        return refusal;
    }
    // The EEPROM's maxImage and readBack are the same constant; only for flash can the two limits
    // differ.
    if (refuseUnverifiable && image.bytes.size() > memory.readBack) {
        refusal.rule = RefusalRule::Unverifiable;
        refusal.size = image.bytes.size();
        return refusal;
    }
    if (sha256) {
        // Of the bytes as loaded, so that a HEX file rewritten with the same
        // contents still matches, and the records' hash is the same value.
        const std::string found = Sha256Hex(image.bytes);
        // Compared as text, so the case of the hex digits counts.
        if (found != *sha256) {
            refusal.rule = RefusalRule::ImageChanged;
            refusal.expectedSha256 = *sha256;
            refusal.foundSha256 = found;
            return refusal;
        }
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<Image> OwnImage(PerMemory<std::shared_ptr<const Image>>& images, Memory memory)
{
    // A reference to the slot itself, so that the assignment below replaces what `images` holds.
    // Other plans that share the old image keep it unchanged.
    std::shared_ptr<const Image>& shared = images[memory];
    if (!shared) return nullptr;
    auto own = std::make_shared<Image>(*shared);
    // The slot and the caller now point at the same copy, so later changes through the returned
    // pointer show in `images`. A second call copies again, and the first pointer then no longer
    // reaches the slot.
    shared = own;
    return own;
}

std::shared_ptr<Image> OwnImage(Plan& plan, Memory memory)
{
    return OwnImage(plan.images, memory);
}

Planned MakePlan(const PlanRequest& request)
{
    Plan plan;
    Refused refused;
    // Filled in before the first check, so that even an early refusal can name what was asked.
    for (const MemoryFacts& m : Memories) plan.jobs[m.memory] = JobFor(request, request.memories[m.memory]);
    const auto refuse = [&](Refusal refusal) {
        refused.refusals.push_back(std::move(refusal));
        refused.jobs = plan.jobs;
        return refused;
    };
    // These two look at the request alone and return at once, before an image is loaded or a
    // read-back's file is checked.
    if (std::optional<Refusal> contradiction = Contradiction(request)) return refuse(*contradiction);
    if (NothingAsked(request)) return refuse(Refusal{.rule = RefusalRule::NothingToDo});

    plan.baud = request.baud;
    plan.reset = request.reset;
    plan.replyTimeoutMs = request.replyTimeoutMs;
    plan.greetRetries = request.greetRetries;
    plan.verify = request.verify;
    plan.serialField = request.serialField;

    // Everything named is checked before any board is reset, so that a
    // mistake costs nothing on the line; every image, so that the user
    // hears of all that is wrong at once.
    const bool verifying = request.verify || request.verifyOnly;
    for (const MemoryFacts& m : Memories) {
        const MemoryRequest& asked = request.memories[m.memory];
        if (!asked.AsksImage()) continue;
        const std::string file = asked.image.value_or("");
        // Bytes given in memory win over a path, which then serves only as the name in a refusal.
        auto image = std::make_shared<const Image>(asked.bytes ? ImageOfBytes(*asked.bytes, m.maxImage, request.format)
                                                               : LoadImage(file, m.maxImage, request.format));
        // Replaces the provisional format from JobFor with the one the loader found, before the
        // image is judged, so a refusal's jobs carry it too.
        plan.jobs[m.memory].format = image->format;
        plan.images[m.memory] = image;
        if (std::optional<Refusal> why =
                ImageRefusal(m, file, *image, verifying && request.refuseUnverifiable, asked.sha256))
            refused.refusals.push_back(std::move(*why));
    }
    for (const MemoryFacts& m : Memories) {
        const std::string& file = request.memories[m.memory].readInto;
        // Also passes over a read whose bytes only go to the result, as it has no file to check.
        if (file.empty()) continue;
        if (std::error_code error = CheckSavable(file))
            refused.refusals.push_back(
                Refusal{.rule = RefusalRule::CannotSave, .memory = m.memory, .file = file, .error = error});
    }
    // With 0 the port keeps its rate, so there is none to test.
    if (plan.baud != 0 && !LinkSetsRate(plan.baud))
        refused.refusals.push_back(Refusal{.rule = RefusalRule::RateNotSettable, .rate = plan.baud});
    // The refusals gathered since the early returns end the plan here; the jobs are copied only
    // now because loading has updated their formats.
    if (!refused.refusals.empty()) {
        refused.jobs = plan.jobs;
        return refused;
    }
    return plan;
}

}  // namespace quillmar
