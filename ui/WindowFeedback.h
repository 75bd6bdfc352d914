// SPDX-License-Identifier: MIT
#pragma once

#include "run/Feedback.h"

#include <QObject>

class QStatusBar;
class QString;
class QWidget;

namespace quillmar {

// The window's side of one run, for as long as the run lasts: the status
// bar's one text, error boxes of their own (no owner window), and the
// window's input dropped, so nothing the user does meanwhile reaches it,
// then or later.
class WindowFeedback final : public QObject, public Feedback {
public:
    WindowFeedback(QWidget* window, QStatusBar* statusBar);
    ~WindowFeedback() override;

    void SetStatusText(const std::string& text) override;
    void ShowError(const std::string& text) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    QStatusBar* statusBar_;
};

// The box ShowError shows: caption "Error", the text, one OK button.
void ShowErrorBox(const QString& text);

}  // namespace quillmar
