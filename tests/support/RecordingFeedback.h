// SPDX-License-Identifier: MIT
#pragma once

#include "run/Feedback.h"

#include <string>
#include <vector>

namespace quillmar::test {

// Keeps everything a run said, in order.
class RecordingFeedback : public Feedback {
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

}  // namespace quillmar::test
