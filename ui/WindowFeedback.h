// SPDX-License-Identifier: MIT
// The window's side of one run: the status bar, error boxes, a busy cursor, input held off.
#pragma once

#include "run/RunDriver.h"
#include "run/RunInputs.h"
#include "run/StatusTexts.h"

#include <QObject>

#include <functional>
#include <string>

class QStatusBar;
class QString;
class QWidget;

namespace quillmar {

// The window's side of one run, for as long as the run lasts: the status
// bar's one text, error boxes of their own (no owner window), a busy
// cursor, and the window's input dropped, so nothing the user does
// meanwhile reaches it, then or later.
class WindowFeedback final : public QObject, public TextSink {
public:
    WindowFeedback(QWidget* window, QStatusBar* statusBar);
    ~WindowFeedback() override;

    // The run, on a thread of its own so that its waits do not stop the
    // window painting; returns when the run has ended and every text it
    // set is on the screen. The run's texts all come to this object on the
    // window's thread, in the run's order; an error box holds the run
    // until it is closed.
    RunOutcome Run(const RunInputs& inputs);
    // The same for a request made elsewhere (a job's), on `port`.
    RunOutcome Run(const PlanRequest& request, const std::string& port);

    void SetStatusText(const std::string& text) override;
    void ShowError(const std::string& text) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // `start` is the run, given the feedback, on the run's own thread.
    RunOutcome RunOnItsThread(const std::function<RunOutcome(Feedback&)>& start);

    QWidget* window_;
    QStatusBar* statusBar_;
};

// The box ShowError shows: caption "Error", the text, one OK button.
void ShowErrorBox(const QString& text);

// Every later run's events go to `observer` too, on the run's thread, until
// it is set to null: for a harness that times the window's runs.
void ObserveWindowRuns(Feedback* observer);

}  // namespace quillmar
