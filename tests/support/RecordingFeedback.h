// SPDX-License-Identifier: MIT
// A run's feedback kept as the status texts and errors it spells, in order, for tests to read.
#pragma once

#include "run/StatusTexts.h"

#include <optional>
#include <string>
#include <vector>

namespace quillmar::test {

// The texts a run's events spell, all kept in order.
class RecordedTexts : public TextSink {
public:
    struct Event {
        bool isError;
        std::string text;
    };

    void SetStatusText(const std::string& text) override { events.push_back({false, text}); }
    void ShowError(const std::string& text) override { events.push_back({true, text}); }

    std::vector<std::string> Statuses() const { return Select(false); }
    std::vector<std::string> Errors() const { return Select(true); }
    std::string LastStatus() const
    {
        auto statuses = Statuses();
        return statuses.empty() ? std::string() : statuses.back();
    }
    bool SawStatus(const std::string& text) const
    {
        for (const Event& e : events)
            if (!e.isError && e.text == text) return true;
        return false;
    }

    std::vector<Event> events;

private:
    std::vector<std::string> Select(bool errors) const
    {
        std::vector<std::string> out;
        for (const Event& e : events)
            if (e.isError == errors) out.push_back(e.text);
        return out;
    }
};

// A run's Feedback that keeps everything the run said, as its texts.
// Assigning a fresh one starts over.
class RecordingFeedback : public RecordedTexts, public Feedback {
public:
    RecordingFeedback() { texts_.emplace(static_cast<TextSink&>(*this)); }
    RecordingFeedback(const RecordingFeedback&) = delete;
    RecordingFeedback& operator=(RecordingFeedback&& other)
    {
        events = std::move(other.events);
        retries = std::move(other.retries);
        texts_.emplace(static_cast<TextSink&>(*this));
        return *this;
    }

    void PhaseStarted(Memory memory, Action action, std::uint32_t total) override
    {
        texts_->PhaseStarted(memory, action, total);
    }
    void Progress(std::uint32_t done, std::uint32_t total) override { texts_->Progress(done, total); }
    void PhaseEnded(PhaseOutcome outcome) override { texts_->PhaseEnded(outcome); }
    void Error(const RunError& error) override { texts_->Error(error); }
    void Mismatch(const VerifyMismatch& mismatch) override { texts_->Mismatch(mismatch); }
    void Retrying(int attempt, int attempts) override
    {
        retries.push_back({attempt, attempts});
        texts_->Retrying(attempt, attempts);
    }
    void RunEnded() override { texts_->RunEnded(); }

    // Every try the run announced: {attempt, attempts}.
    std::vector<std::pair<int, int>> retries;

private:
    std::optional<StatusTexts> texts_;
};

}  // namespace quillmar::test
