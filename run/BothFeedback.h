// SPDX-License-Identifier: MIT
// A Feedback that passes every event on to two others, the first first.
#pragma once

#include "Feedback.h"

namespace quillmar {

// The same events to two Feedbacks, the first first.
class BothFeedback final : public Feedback {
public:
    BothFeedback(Feedback& first, Feedback& second) : first_(first), second_(second) {}

    void PhaseStarted(Memory memory, Action action, std::uint32_t total) override
    {
        first_.PhaseStarted(memory, action, total);
        second_.PhaseStarted(memory, action, total);
    }
    void Progress(std::uint32_t done, std::uint32_t total) override
    {
        first_.Progress(done, total);
        second_.Progress(done, total);
    }
    void PhaseEnded(PhaseOutcome outcome) override
    {
        first_.PhaseEnded(outcome);
        second_.PhaseEnded(outcome);
    }
    void Error(const RunError& error) override
    {
        first_.Error(error);
        second_.Error(error);
    }
    void Mismatch(const VerifyMismatch& mismatch) override
    {
        first_.Mismatch(mismatch);
        second_.Mismatch(mismatch);
    }
    void RunEnded() override
    {
        first_.RunEnded();
        second_.RunEnded();
    }

private:
    Feedback& first_;
    Feedback& second_;
};

}  // namespace quillmar
