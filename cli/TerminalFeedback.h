// SPDX-License-Identifier: MIT
#pragma once

#include "run/Feedback.h"

#include <cstdio>
#include <string>

namespace quillmar {

// Status texts on stderr: rewritten in place on a terminal; elsewhere one
// line per phase step of ten percent, so a log stays readable.
class TerminalFeedback final : public Feedback {
public:
    TerminalFeedback(std::FILE* out, bool isTerminal) : out_(out), isTerminal_(isTerminal) {}
    ~TerminalFeedback() override { EndLine(); }

    void SetStatusText(const std::string& text) override;
    void ShowError(const std::string& text) override;
    // Any further message of the front end, on its own line.
    void Note(const std::string& text);
    void EndLine();

private:
    bool WorthALogLine(const std::string& text) const;

    std::FILE* out_;
    bool isTerminal_;
    bool lineOpen_ = false;
    std::string lastLogged_;
};

}  // namespace quillmar
