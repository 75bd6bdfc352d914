// SPDX-License-Identifier: MIT
// One board's Feedback as the command line drives it: the run's errors kept, and its notes.
#pragma once

#include "run/StatusTexts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillmar {

// One board's Feedback as the command line drives it: the run's events, and
// after the run the front end's own notes on it.
class BoardFeedback : public Feedback {
public:
    void Error(const RunError& error) override
    {
        errors_.push_back(error);
        Note(ErrorText(error));
    }
    // Any further message of the front end, on its own line.
    virtual void Note(const std::string& text) = 0;
    // Closes a line left open; the next text starts a new one.
    virtual void EndLine() {}
    // The serial number this board was given, before its first byte.
    virtual void Numbered(std::int64_t number) { Note("serial number " + std::to_string(number)); }
    void Retrying(int attempt, int attempts) override
    {
        Note("no answer to the greeting; reset, try " + std::to_string(attempt) + " of " + std::to_string(attempts));
    }

    // Every error the run showed, in order.
    const std::vector<RunError>& Errors() const { return errors_; }

private:
    std::vector<RunError> errors_;
};

}  // namespace quillmar
