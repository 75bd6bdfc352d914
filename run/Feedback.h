// SPDX-License-Identifier: MIT
// A run's events as facts: memories, actions, phases, errors, mismatches, the Feedback interface.
#pragma once

#include "serial/Link.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

enum class Memory {
    Flash,
    Eeprom
};
enum class Action {
    Write,
    Verify,
    Read
};

// A memory and what is done to it, as one value for tables and reports;
// in the order of Memory and Action, which PhaseOf counts on.
enum class Phase {
    FlashWriting,
    FlashVerifying,
    FlashReading,
    EepromWriting,
    EepromVerifying,
    EepromReading,
};

constexpr Phase PhaseOf(Memory memory, Action action)
{
    return static_cast<Phase>(3 * static_cast<int>(memory) + static_cast<int>(action));
}
constexpr Memory MemoryOf(Phase phase)
{
    return static_cast<int>(phase) < 3 ? Memory::Flash : Memory::Eeprom;
}
constexpr Action ActionOf(Phase phase)
{
    return static_cast<Action>(static_cast<int>(phase) % 3);
}
static_assert(PhaseOf(Memory::Eeprom, Action::Verify) == Phase::EepromVerifying);
static_assert(MemoryOf(Phase::FlashReading) == Memory::Flash && ActionOf(Phase::EepromReading) == Action::Read);

enum class PhaseOutcome {
    Complete,
    Mismatch,  // a verify found the device disagreeing; its drain still ran
    Stopped,   // the conversation broke off (time-out, port failure, stop request)
};

// What stops a run or a step; each has its own words for the user.
enum class ErrorKind {
    SpecifyFiles,   // nothing to do: no image and no read named
    FileError,      // the image cannot be read, or is broken Intel HEX
    TooLarge,       // the image does not fit its memory
    PortError,      // the port would not open, or failed during the run
    NotResponding,  // the device fell silent
};

struct RunError {
    ErrorKind kind = ErrorKind::PortError;
    std::optional<Memory> memory;                 // the image's memory, for a file error or one too large
    OpenFailure openFailure = OpenFailure::None;  // why the port would not open
    // The file's path for a file error or one too large, the port's name
    // for a port error or a device not responding.
    std::string detail;
};

// Where a verify found the device disagreeing with its image.
struct VerifyMismatch {
    Memory memory = Memory::Flash;
    std::uint32_t address = 0;
    std::uint8_t expected = 0;
    std::uint8_t found = 0;
    // The image is longer than the area the device reads back.
    bool beyondReadBack = false;
};

// How a run reaches its user, as facts: each front end puts them into its
// own form, and StatusTexts spells them as the system's status texts.
// Events come in the run's order, from the thread the run is on. Every
// event is pure, so that a listener that leaves one out does not compile:
// a new event cannot be lost on its way to a front end.
class Feedback {
public:
    virtual ~Feedback() = default;
    // A write, a verify or a read begins; `total` is what its progress counts to.
    virtual void PhaseStarted(Memory memory, Action action, std::uint32_t total) = 0;
    // `done` of the phase's `total` bytes, after every byte.
    virtual void Progress(std::uint32_t done, std::uint32_t total) = 0;
    // After a mismatch a verify still takes the rest of the device's
    // stream; its progress goes on until this.
    virtual void PhaseEnded(PhaseOutcome outcome) = 0;
    // Returns once the user has seen it.
    virtual void Error(const RunError& error) = 0;
    virtual void Mismatch(const VerifyMismatch& mismatch) = 0;
    // The greeting went unanswered and try `attempt` of `attempts` begins.
    virtual void Retrying(int attempt, int attempts) = 0;
    // The port is closed and every error shown.
    virtual void RunEnded() = 0;
};

// Every event to each of its listeners in turn, in the order given: the
// one way a run reaches more than one listener.
class FeedbackFan final : public Feedback {
public:
    FeedbackFan(std::initializer_list<Feedback*> listeners)
    {
        for (Feedback* listener : listeners)
            if (listener != nullptr) listeners_.push_back(listener);
    }

    void PhaseStarted(Memory memory, Action action, std::uint32_t total) override
    {
        Each(&Feedback::PhaseStarted, memory, action, total);
    }
    void Progress(std::uint32_t done, std::uint32_t total) override { Each(&Feedback::Progress, done, total); }
    void PhaseEnded(PhaseOutcome outcome) override { Each(&Feedback::PhaseEnded, outcome); }
    void Error(const RunError& error) override { Each(&Feedback::Error, error); }
    void Mismatch(const VerifyMismatch& mismatch) override { Each(&Feedback::Mismatch, mismatch); }
    void Retrying(int attempt, int attempts) override { Each(&Feedback::Retrying, attempt, attempts); }
    void RunEnded() override { Each(&Feedback::RunEnded); }

private:
    template <typename Event, typename... Args>
    void Each(Event event, const Args&... args)
    {
        for (Feedback* listener : listeners_) (listener->*event)(args...);
    }

    std::vector<Feedback*> listeners_;
};

}  // namespace quillmar
