// SPDX-License-Identifier: MIT
// The system's status texts and error messages made from a run's events, and where they go.
#pragma once

#include "Feedback.h"
#include "Plan.h"

#include <cstdint>
#include <string>

namespace quillmar {

// Where the system's texts go: the one status text, and error messages.
class TextSink {
public:
    virtual ~TextSink() = default;
    // Replaces the one status text.
    virtual void SetStatusText(const std::string& text) = 0;
    // Shows an error and returns once the user has seen it.
    virtual void ShowError(const std::string& text) = 0;
};

// A run's events as the system's status texts and error messages. A text
// is passed on only when it changes, so a front end is not asked to redraw
// the same percentage; the percentage is worked out after every byte.
class StatusTexts : public Feedback {
public:
    // `progress`: whether the progress texts reach the sink too; a screen
    // that draws progress its own way takes only the others ("Failed.").
    explicit StatusTexts(TextSink& sink, bool progress = true) : sink_(sink), progress_(progress) {}

    void PhaseStarted(Memory memory, Action action, std::uint32_t total) override;
    void Progress(std::uint32_t done, std::uint32_t total) override;
    void PhaseEnded(PhaseOutcome outcome) override;
    void Error(const RunError& error) override;
    void Mismatch(const VerifyMismatch& mismatch) override;
    // The system has no text for a greeting tried again.
    void Retrying(int, int) override {}
    void RunEnded() override;

private:
    void Show(const std::string& text, bool isProgress = false);

    TextSink& sink_;
    bool progress_;
    std::string last_;
    bool shown_ = false;
    const char* prefix_ = nullptr;  // the phase under way
    // The drain after a mismatch is quiet: "Failed." stays in view.
    bool quiet_ = false;
    bool failed_ = false;
    // The progress behind last_, so that a byte that leaves the percentage
    // as it was costs no text to build; null when last_ is no progress.
    const char* lastPrefix_ = nullptr;
    std::uint32_t lastPercent_ = 0;
};

// An error's message, as the run shows it.
const char* ErrorText(const RunError& error);

// A refused plan's reason as the error the run shows for it: the image's
// file error, or its memory's "too large", or nothing to do.
RunError ErrorOf(const Refusal& refusal);

}  // namespace quillmar
