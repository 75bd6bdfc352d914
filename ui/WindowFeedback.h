#pragma once

#include "run/Feedback.h"

class QStatusBar;
class QString;

namespace quillmar {

// A run's Feedback in the window: the status bar's one text, and error
// boxes of their own (no owner window), as the run's words stand.
class WindowFeedback final : public Feedback {
public:
    explicit WindowFeedback(QStatusBar* statusBar) : statusBar_(statusBar) {}

    void SetStatusText(const std::string& text) override;
    void ShowError(const std::string& text) override;

private:
    QStatusBar* statusBar_;
};

// The box ShowError shows: caption "Error", the text, one OK button.
void ShowErrorBox(const QString& text);

}  // namespace quillmar
