// SPDX-License-Identifier: MIT
// Fuzzes a whole programming run: the input picks the images and the
// options, and bends the device's replies, the reads and the writes. Every
// input must end in a run that keeps to the protocol, never shows more than
// 100 %, and calls a memory verified only if every compared byte matched.
#include "Check.h"
#include "FuzzLink.h"
#include "run/Memories.h"
#include "run/Messages.h"
#include "run/RunDriver.h"
#include "run/RunInputs.h"
#include "run/StatusTexts.h"
#include "tests/support/HostStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::fuzz;

namespace {

constexpr std::size_t FlashReadBack = FactsOf(Memory::Flash).readBack;
constexpr std::size_t EepromBlock = *FactsOf(Memory::Eeprom).writeBlock;
constexpr std::size_t MaxFlash = FactsOf(Memory::Flash).maxImage;

// Input: a 6-byte header, then 6-byte fault records.
//   header: flags, flash size (2), EEPROM size (2), pattern seed
//   record: target and kind, landmark, offset (2), argument (2)
// A fault is placed at a landmark of the conversation (a command, a data
// byte, a read selector...) so that it lands where it matters whatever the
// sizes the header chose.
struct Case {
    bool verify = false, flashField = false, eepromField = false, openFails = false;
    bool flashMissing = false, eepromMissing = false;
    int timeoutMs = DefaultReplyTimeoutMs;
    std::size_t flashSize = 0, eepromSize = 0;
    std::vector<std::uint8_t> flash, eeprom;
    bool flashSent = false, eepromSent = false;
    // Only faults a good device and line show too: replies split or late,
    // empty reads, noise before the greeting. Such a run must not fail a verify.
    bool benign = true;
    Faults faults;
};

std::size_t FlashSizeFor(unsigned selector)
{
    switch (selector >> 12) {
    case 9: return 6141 + selector % 8;    // around the read-back's end
    case 10: return 4090 + selector % 12;  // around a full receive buffer
    case 11: return selector % 7000;
    case 12:
        return (selector & 0xFF) == 0xFF ? MaxFlash : FlashReadBack + selector % 1000;  // the largest: slow, so rare
    case 13: return 65536;
    case 14: return 0;
    case 15: return 1 + selector % 3;
    default: return selector & 0x1FF;
    }
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(k * (seed | 1) * 13 + k / 7 + seed);
    return bytes;
}

// Where landmark `mark` falls in the conversation, if the plan has it.
std::optional<std::uint32_t> Landmark(const Case& plan, unsigned mark, unsigned offset)
{
    const auto flash = static_cast<std::uint32_t>(plan.flashSize);
    std::uint32_t eeprom = 3;  // where the EEPROM sequences start
    if (plan.flashSent) eeprom += 5 + flash + (plan.verify ? 2 : 0);
    const std::uint32_t end = eeprom + (plan.eepromSent ? 514 + (plan.verify ? 2 : 0) : 0);
    switch (mark) {
    case 0:
    case 1:
    case 2: return mark;  // b i v
    case 15: return end;  // q
    }
    if (mark <= 9) {
        if (!plan.flashSent) return std::nullopt;
        switch (mark) {
        case 3:
        case 4:
        case 5: return mark;                // e w f
        case 6: return 8 + offset % flash;  // a data byte
        case 7: return 6 + offset % 2;      // a size byte
        }
        if (!plan.verify) return std::nullopt;
        return 8 + flash + (mark - 8);  // r f
    }
    if (!plan.eepromSent) return std::nullopt;
    switch (mark) {
    case 10:
    case 11: return eeprom + (mark - 10);               // w e
    case 12: return eeprom + 2 + offset % EepromBlock;  // a block byte
    }
    if (!plan.verify) return std::nullopt;
    return eeprom + 514 + (mark - 13);  // r e
}

Case Decode(const std::uint8_t* data, std::size_t size)
{
    auto at = [&](std::size_t k) -> unsigned { return k < size ? data[k] : 0u; };
    Case plan;
    const unsigned flags = at(0);
    plan.verify = flags & 1;
    plan.flashField = flags & 2;
    plan.eepromField = flags & 4;
    plan.openFails = (flags & 0x38) == 0x38;  // rare: it ends the run at once
    plan.flashMissing = (flags & 0xC0) == 0x40;
    plan.eepromMissing = (flags & 0xC0) == 0x80;
    if ((flags & 0x18) == 0x08) plan.timeoutMs = 300;
    plan.flashSize = FlashSizeFor(at(1) | at(2) << 8);
    const unsigned eepromSelector = at(3) | at(4) << 8;
    switch (eepromSelector >> 13) {
    case 0: plan.eepromSize = 1 + eepromSelector % 4; break;
    case 1: plan.eepromSize = 508 + eepromSelector % 6; break;  // around the block's size
    default: plan.eepromSize = eepromSelector % 520; break;
    }
    plan.flash = Pattern(plan.flashSize, at(5));
    plan.eeprom = Pattern(plan.eepromSize, at(5) + 101);
    plan.flashSent = plan.flashField && !plan.flashMissing && plan.flashSize > 0 && plan.flashSize <= MaxFlash;
    plan.eepromSent = plan.eepromField && !plan.eepromMissing && plan.eepromSize > 0 && plan.eepromSize <= EepromBlock;

    for (std::size_t r = 6; r + 6 <= size; r += 6) {
        const unsigned target = data[r] % 4, kind = data[r] / 4, mark = data[r + 1] % 16;
        const unsigned offset = data[r + 2] | data[r + 3] << 8;
        std::uint32_t arg = data[r + 4] | data[r + 5] << 8;
        if (target == 3) {
            std::vector<std::uint8_t> junk(arg % 16 + 1);
            for (std::size_t k = 0; k < junk.size(); ++k) junk[k] = static_cast<std::uint8_t>(arg + k * 29);
            plan.faults.babble.push_back({offset % 400, std::move(junk)});
            if (offset % 400 >= 200) plan.benign = false;  // after the DTR pulse: mixed with the replies
            continue;
        }
        const std::optional<std::uint32_t> where = Landmark(plan, mark, offset);
        if (!where) continue;
        if (target == 0) {
            const auto fault = static_cast<ReadFault::Kind>(kind % 3);
            plan.faults.reads.emplace(std::pair{*where, offset % 64u}, ReadFault{fault, arg % 8 + 1});
            if (fault != ReadFault::ZeroReads) plan.benign = false;
        } else if (target == 1) {
            plan.faults.writes.emplace(*where, kind % 2 == 0 ? WriteFault::PortFailed : WriteFault::TimedOut);
            plan.benign = false;
        } else {
            auto fault = static_cast<ReplyFault::Kind>(kind % 8 == 7 ? ReplyFault::Corrupt : kind % 8);
            if (fault != ReplyFault::Delay && fault != ReplyFault::Split) plan.benign = false;
            // Aimed inside the compared part of a read-back.
            if (kind % 8 == 7 && (mark == 9 || mark == 14)) {
                const std::size_t compared = mark == 9 ? plan.flashSize : plan.eepromSize;
                arg = static_cast<std::uint32_t>(1 + arg % std::max<std::size_t>(compared, 1));
            }
            plan.faults.replies.emplace(*where, ReplyFault{fault, arg});
        }
    }
    return plan;
}

// The images live in memory files, so nothing is left on disk however the
// fuzzer ends; the run opens them by path like any other file.
std::string Place(const char* name, const std::vector<std::uint8_t>& bytes, bool missing)
{
    static const int flashFd = memfd_create("flash.bin", MFD_CLOEXEC);
    static const int eepromFd = memfd_create("eeprom.eep", MFD_CLOEXEC);
    const int fd = std::string(name) == "flash.bin" ? flashFd : eepromFd;
    FUZZ_CHECK(fd >= 0, "no memory file");
    if (missing) return "/proc/self/fd/-1";
    FUZZ_CHECK(ftruncate(fd, 0) == 0, "a memory file that cannot be emptied");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0, "a memory file that cannot be written");
        done += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

// Checks every event as it comes, and keeps the errors and the status
// texts they spell.
class CheckingFeedback final : public Feedback, private TextSink {
public:
    void PhaseStarted(Memory memory, Action action, std::uint32_t total) override
    {
        Event();
        FUZZ_CHECK(!inPhase_, "a phase started inside another");
        FUZZ_CHECK(total > 0, "a phase of nothing");
        inPhase_ = true;
        verifying_ = action == Action::Verify;
        mismatched_ = false;
        done_ = 0;
        total_ = total;
        texts_.PhaseStarted(memory, action, total);
    }
    void Progress(std::uint32_t done, std::uint32_t total) override
    {
        Event();
        FUZZ_CHECK(inPhase_, "progress outside a phase");
        FUZZ_CHECK(total == total_, "progress against another total");
        FUZZ_CHECK(done > done_ && done <= total, "progress going backwards or past 100 %");
        done_ = done;
        texts_.Progress(done, total);
    }
    void PhaseEnded(PhaseOutcome outcome) override
    {
        Event();
        FUZZ_CHECK(inPhase_, "a phase ended that did not start");
        FUZZ_CHECK((outcome == PhaseOutcome::Mismatch) == (mismatched_ && outcome != PhaseOutcome::Stopped),
                   "a phase's end disagrees with its mismatch");
        inPhase_ = false;
        texts_.PhaseEnded(outcome);
    }
    void Error(const RunError& error) override
    {
        Event();
        FUZZ_CHECK(!inPhase_, "an error inside a phase");
        errors.push_back({error.kind, error.memory});
    }
    void Mismatch(const VerifyMismatch& mismatch) override
    {
        Event();
        FUZZ_CHECK(inPhase_ && verifying_ && !mismatched_, "a mismatch outside a verify, or a second one");
        mismatched_ = true;
        texts_.Mismatch(mismatch);
    }
    void Retrying(int, int) override
    {
        Event();
        FUZZ_CHECK(false, "a retry where none was asked for");
    }
    void RunEnded() override
    {
        Event();
        FUZZ_CHECK(!inPhase_, "the run ended inside a phase");
        ended_ = true;
        texts_.RunEnded();
    }

    bool Ended() const { return ended_; }

    // Each error by its kind and memory.
    std::vector<std::pair<ErrorKind, std::optional<Memory>>> errors;
    std::vector<std::string> statuses;

private:
    void Event() const { FUZZ_CHECK(!ended_, "an event after the run's end"); }
    void SetStatusText(const std::string& text) override { statuses.push_back(text); }
    void ShowError(const std::string&) override {}

    StatusTexts texts_{*this};
    bool ended_ = false, inPhase_ = false, verifying_ = false, mismatched_ = false;
    std::uint32_t done_ = 0, total_ = 0;
};

using ErrorSeen = std::pair<ErrorKind, std::optional<Memory>>;

bool StartsWith(const std::vector<std::uint8_t>& whole, const std::vector<std::uint8_t>& part)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// The first position where the read-back (after its non-data byte) differs
// from the image, over what both have; `compared` is how far that reaches.
std::size_t FirstDifference(const std::vector<std::uint8_t>& delivered, const std::vector<std::uint8_t>& image,
                            std::size_t compared)
{
    for (std::size_t k = 0; k < compared; ++k) {
        if (k + 1 >= delivered.size() || delivered[k + 1] != image[k]) return k;
    }
    return compared;
}

const VerifyMismatch* MismatchOf(const RunOutcome& outcome, Memory memory)
{
    const auto& mismatch = outcome.memories[memory].mismatch;
    return mismatch && mismatch->memory == memory ? &*mismatch : nullptr;
}

// One memory's verify, read against what the link delivered after its
// selector went out. `selectorAt` is the selector's place in the conversation.
void CheckVerify(const FuzzLink& link, const RunOutcome& outcome, Memory memory, std::size_t selectorAt,
                 const std::vector<std::uint8_t>& image, const MemoryReport& report)
{
    const std::size_t after = selectorAt + 1;
    const bool reached = link.sent.size() >= after;
    // The verify ended without a link failure when the run went on to send
    // (or try to send) the next command.
    const bool done = link.sent.size() > after || (link.failure && link.failedWriting && link.failedAfterSent == after);
    const std::vector<std::uint8_t> delivered = link.DeliveredAfter(after);
    const std::size_t compared = memory == Memory::Flash ? std::min(image.size(), FlashReadBack) : image.size();
    const std::size_t diff = FirstDifference(delivered, image, compared);
    const bool matched = diff == compared && (memory == Memory::Eeprom || image.size() <= FlashReadBack);
    const VerifyMismatch* mismatch = MismatchOf(outcome, memory);

    if (report.verified) FUZZ_CHECK(reached && done && matched, "verified without every compared byte matching");
    if (!reached) {
        FUZZ_CHECK(mismatch == nullptr, "a mismatch in a verify that never began");
        return;
    }
    if (!done) {
        FUZZ_CHECK(!report.verified, "verified although its read-back broke off");
        if (mismatch) FUZZ_CHECK(!mismatch->beyondReadBack && mismatch->address == diff, "a wrong mismatch address");
        return;
    }
    FUZZ_CHECK(report.verified == matched, "verify result disagrees with the bytes compared");
    if (matched) {
        FUZZ_CHECK(mismatch == nullptr, "a mismatch reported for a matching read-back");
        return;
    }
    FUZZ_CHECK(mismatch != nullptr, "a failed verify without its mismatch");
    if (diff < compared) {
        FUZZ_CHECK(diff + 1 < delivered.size(), "a comparison past the bytes delivered");
        FUZZ_CHECK(!mismatch->beyondReadBack && mismatch->address == diff && mismatch->expected == image[diff]
                       && mismatch->found == delivered[diff + 1],
                   "a wrong mismatch");
    } else {
        FUZZ_CHECK(mismatch->beyondReadBack, "an image past the read-back not reported as such");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Case plan = Decode(data, size);
    // The window's run, as its form asks for it.
    RunInputs inputs;
    inputs.baudText = "19200";
    inputs.verify = plan.verify;
    if (plan.flashField) {
        const std::string path = Place("flash.bin", plan.flash, plan.flashMissing);
        inputs.memories[Memory::Flash] = {path, path};
    }
    if (plan.eepromField) {
        const std::string path = Place("eeprom.eep", plan.eeprom, plan.eepromMissing);
        inputs.memories[Memory::Eeprom] = {path, path};
    }
    PlanRequest request = RequestOf(inputs);
    // The images are the plan's bytes as they are: the protocol is fuzzed here, not the formats.
    request.format = ImageFormat::Raw;
    request.replyTimeoutMs = plan.timeoutMs;

    FuzzLink link(plan.faults, plan.timeoutMs, !plan.openFails);
    link.strictPacing = plan.benign;
    CheckingFeedback feedback;
    const RunOutcome outcome = StartRun(request, "COM1", feedback, link);

    FUZZ_CHECK(feedback.Ended(), "a run that did not say it ended");
    FUZZ_CHECK(outcome.errorShown == !feedback.errors.empty(), "errors and the outcome disagree");
    if (!plan.flashField && !plan.eepromField) {
        FUZZ_CHECK(link.opens == 0, "the port opened with nothing to program");
        FUZZ_CHECK((feedback.errors == std::vector<ErrorSeen>{{ErrorKind::SpecifyFiles, std::nullopt}}),
                   "no word for nothing to do");
        return 0;
    }
    // An image that cannot be sent refuses the whole run before the port
    // opens: its words, flash first, and nothing on the line.
    std::vector<ErrorSeen> fileErrors;
    if (plan.flashField && plan.flashMissing) fileErrors.push_back({ErrorKind::FileError, Memory::Flash});
    if (plan.flashField && !plan.flashMissing && plan.flashSize > MaxFlash)
        fileErrors.push_back({ErrorKind::TooLarge, Memory::Flash});
    if (plan.eepromField && plan.eepromMissing) fileErrors.push_back({ErrorKind::FileError, Memory::Eeprom});
    if (plan.eepromField && !plan.eepromMissing && plan.eepromSize > EepromBlock)
        fileErrors.push_back({ErrorKind::TooLarge, Memory::Eeprom});
    if (!fileErrors.empty()) {
        FUZZ_CHECK(link.opens == 0 && link.sent.empty(), "the port opened for a run with an unusable image");
        FUZZ_CHECK(feedback.errors == fileErrors, "wrong file messages");
        return 0;
    }
    FUZZ_CHECK(link.opens == 1, "the port not opened once");
    if (plan.openFails) {
        FUZZ_CHECK((feedback.errors == std::vector<ErrorSeen>{{ErrorKind::PortError, std::nullopt}}),
                   "no word for a failed open");
        FUZZ_CHECK(link.sent.empty() && feedback.statuses.empty(), "a run on a port that did not open");
        return 0;
    }
    FUZZ_CHECK(link.closes == 1, "the port not closed once");

    // The bytes sent: the protocol's sequences, exactly as announced.
    const bool flashSent = plan.flashSent, eepromSent = plan.eepromSent;
    const auto expected = test::ExpectedConversation(flashSent ? std::optional(plan.flash) : std::nullopt,
                                                     eepromSent ? std::optional(plan.eeprom) : std::nullopt,
                                                     plan.verify);
    const test::HostStream stream = test::ParseHostStream(link.sent);
    if (!stream.error.empty()) std::fprintf(stderr, "%s\n", stream.error.c_str());
    FUZZ_CHECK(stream.error.empty(), "bytes sent outside the protocol's sequences");
    FUZZ_CHECK(StartsWith(expected, link.sent), "bytes sent that the conversation does not hold");

    // A link failure ends the run with its own words; otherwise the run is whole.
    if (link.failure) {
        FUZZ_CHECK(outcome.link == *link.failure, "the outcome names another failure");
        const ErrorKind kind = *link.failure == LinkStatus::TimedOut ? ErrorKind::NotResponding : ErrorKind::PortError;
        FUZZ_CHECK((feedback.errors == std::vector<ErrorSeen>{{kind, std::nullopt}}),
                   "a link failure without its error, or with others");
    } else {
        FUZZ_CHECK(outcome.link == LinkStatus::Ok, "a failure the link never reported");
        FUZZ_CHECK(link.sent == expected, "a run without failures that is not whole");
        FUZZ_CHECK(feedback.errors.empty(), "errors in a whole run");
    }

    // Verified only where every compared byte matched.
    std::size_t at = 3;  // after the greeting
    if (flashSent) {
        at += 5 + plan.flashSize;
        if (plan.verify) {
            CheckVerify(link, outcome, Memory::Flash, at + 1, plan.flash, outcome.memories[Memory::Flash]);
            at += 2;
        }
    }
    if (!(flashSent && plan.verify))
        FUZZ_CHECK(!outcome.memories[Memory::Flash].verified && !MismatchOf(outcome, Memory::Flash),
                   "a flash verify that did not run");
    if (eepromSent && plan.verify) {
        CheckVerify(link, outcome, Memory::Eeprom, at + 2 + EepromBlock + 1, plan.eeprom,
                    outcome.memories[Memory::Eeprom]);
    } else {
        FUZZ_CHECK(!outcome.memories[Memory::Eeprom].verified && !MismatchOf(outcome, Memory::Eeprom),
                   "an EEPROM verify that did not run");
    }

    // No false alarms: a good device on a line that only splits or delays
    // replies passes every verify it can.
    if (plan.benign && !link.failure && plan.verify) {
        if (flashSent && plan.flashSize <= FlashReadBack)
            FUZZ_CHECK(outcome.memories[Memory::Flash].verified, "a good device failed the flash verify");
        if (eepromSent) FUZZ_CHECK(outcome.memories[Memory::Eeprom].verified, "a good device failed the EEPROM verify");
    }

    // A failed verify's text is shown, and kept to the end.
    const bool failedShown = std::find(feedback.statuses.begin(), feedback.statuses.end(), text::Failed)
        != feedback.statuses.end();
    FUZZ_CHECK(
        outcome.verifyFailed == (outcome.memories[Memory::Flash].mismatch || outcome.memories[Memory::Eeprom].mismatch),
        "verify failure without a mismatch");
    FUZZ_CHECK(failedShown == outcome.verifyFailed, "a failed verify's text shown without one, or not shown");
    if (outcome.verifyFailed)
        FUZZ_CHECK(feedback.statuses.back() == text::Failed, "a failed verify's text hidden at the end");
    return 0;
}
