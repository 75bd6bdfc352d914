// SPDX-License-Identifier: MIT
// A run's events spelled as the system's status texts, each passed on only when it changes.
#include "StatusTexts.h"

#include "Memories.h"
#include "Messages.h"
#include "ProgressText.h"

namespace quillmar {

void StatusTexts::Show(const std::string& text, bool isProgress)
{
    lastPrefix_ = nullptr;
    if (shown_ && text == last_) return;
    last_ = text;
    shown_ = true;
    if (progress_ || !isProgress) sink_.SetStatusText(text);
}

void StatusTexts::PhaseStarted(Memory memory, Action action, std::uint32_t total)
{
    prefix_ = PhaseWords(PhaseOf(memory, action));
    quiet_ = false;
    // A write shows its 0% before its first command (a flash write's erase
    // takes a while); a verify's first text comes with its first byte.
    if (action != Action::Verify) Progress(0, total);
}

void StatusTexts::Progress(std::uint32_t done, std::uint32_t total)
{
    if (quiet_ || prefix_ == nullptr) return;
    const std::uint32_t percent = Percent(done, total);
    if (prefix_ == lastPrefix_ && percent == lastPercent_) return;
    Show(ProgressText(prefix_, percent), true);
    lastPrefix_ = prefix_;
    lastPercent_ = percent;
}

void StatusTexts::PhaseEnded(PhaseOutcome)
{
    prefix_ = nullptr;
    quiet_ = false;
}

void StatusTexts::Error(const RunError& error)
{
    sink_.ShowError(ErrorText(error));
}

void StatusTexts::Mismatch(const VerifyMismatch&)
{
    Show(text::Failed);
    quiet_ = true;
    failed_ = true;
}

void StatusTexts::RunEnded()
{
    // A later step's texts must not hide that a verify failed.
    if (failed_) Show(text::Failed);
}

const char* ErrorText(const RunError& error)
{
    const MemoryFacts& memory = FactsOf(error.memory.value_or(Memory::Flash));
    switch (error.kind) {
    case ErrorKind::SpecifyFiles: return text::SpecifyFiles;
    case ErrorKind::FileError: return memory.fileError;
    case ErrorKind::TooLarge: return memory.tooLarge;
    case ErrorKind::PortError: return text::ComPortError;
    case ErrorKind::NotResponding: return text::DeviceNotResponding;
    }
    return text::ComPortError;
}

RunError ErrorOf(const Refusal& refusal)
{
    RunError error;
    error.memory = refusal.memory;
    error.detail = refusal.file;
    switch (refusal.rule) {
    case RefusalRule::TooLarge: error.kind = ErrorKind::TooLarge; break;
    case RefusalRule::NothingToDo:
    case RefusalRule::VerifyOnlyWithoutImage: error.kind = ErrorKind::SpecifyFiles; break;
    case RefusalRule::RateNotSettable: error.kind = ErrorKind::PortError; break;
    // An image that cannot be read, or sent, or confirmed, or a file that
    // cannot be written, is that file's error.
    case RefusalRule::Unreadable:
    case RefusalRule::BadHex:
    case RefusalRule::Unverifiable:
    case RefusalRule::ImageChanged:
    case RefusalRule::CannotSave:
    case RefusalRule::ReadWithSeveralBoards:
    case RefusalRule::ReadAndWrite: error.kind = ErrorKind::FileError; break;
    }
    return error;
}

}  // namespace quillmar
