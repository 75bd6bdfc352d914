// SPDX-License-Identifier: MIT
// A run from the window, on its own thread: its texts relayed to the status bar and error boxes.
#include "WindowFeedback.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmar {

namespace {

// How often the window takes the run's texts. Each text is still shown in
// turn; the run only queues it, so it never wakes the window's thread,
// which on a busy or virtual machine costs the run more than the text.
constexpr int TextIntervalMs = 16;

std::atomic<Feedback*> Observer{nullptr};

// The run's texts on its own thread: status texts queued for the
// window's thread, an error box handed to it and waited for.
class Relay final : public TextSink {
public:
    Relay(QObject* windowThread, TextSink& target) : windowThread_(windowThread), target_(target) {}

    void SetStatusText(const std::string& text) override
    {
        const std::lock_guard lock(mutex_);
        texts_.push_back(text);
    }
    void ShowError(const std::string& text) override
    {
        QMetaObject::invokeMethod(
            windowThread_,
            [this, &text] {
                ShowQueuedTexts();
                target_.ShowError(text);
            },
            Qt::BlockingQueuedConnection);
    }

    // On the window's thread: every text queued so far, in the run's order.
    void ShowQueuedTexts()
    {
        std::vector<std::string> texts;
        {
            const std::lock_guard lock(mutex_);
            texts.swap(texts_);
        }
        for (const std::string& text : texts) target_.SetStatusText(text);
    }

private:
    QObject* windowThread_;
    TextSink& target_;
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace

WindowFeedback::WindowFeedback(QWidget* window, QStatusBar* statusBar) : window_(window), statusBar_(statusBar)
{
    QCoreApplication::instance()->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WindowFeedback::~WindowFeedback()
{
    // Input that came in just before the run ended goes the same way.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QApplication::restoreOverrideCursor();
    QCoreApplication::instance()->removeEventFilter(this);
}

RunOutcome WindowFeedback::Run(const RunInputs& inputs)
{
    return RunOnItsThread([&inputs](Feedback& events) { return StartRun(inputs, events); });
}

RunOutcome WindowFeedback::Run(const PlanRequest& request, const std::string& port)
{
    return RunOnItsThread([&](Feedback& events) { return StartRun(request, port, events); });
}

RunOutcome WindowFeedback::RunOnItsThread(const std::function<RunOutcome(Feedback&)>& start)
{
    // The window's events are handled throughout, its input dropped by the
    // filter; held back instead (ExcludeUserInputEvents) it would be
    // replayed once the run returns, and a double click on Start would
    // program the device twice.
    QEventLoop loop;
    Relay relay(&loop, *this);
    StatusTexts spelled(relay);
    FeedbackFan events{&spelled, Observer.load()};
    RunOutcome outcome;
    std::exception_ptr failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            outcome = start(events);
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QTimer texts;
    QObject::connect(&texts, &QTimer::timeout, &loop, [&relay] { relay.ShowQueuedTexts(); });
    texts.start(TextIntervalMs);
    QObject::connect(
        worker.get(), &QThread::finished, &loop,
        [&] {
            relay.ShowQueuedTexts();
            loop.quit();
        },
        Qt::QueuedConnection);
    worker->start();
    loop.exec();
    worker->wait();
    if (failure) std::rethrow_exception(failure);
    return outcome;
}

void WindowFeedback::SetStatusText(const std::string& text)
{
    const QString message = QString::fromLocal8Bit(text);
    if (message == statusBar_->currentMessage()) return;
    statusBar_->showMessage(message);
    // Every text the run sets is painted, however fast the next one comes.
    statusBar_->repaint();
}

void WindowFeedback::ShowError(const std::string& text)
{
    // The box waits for the user: no busy cursor over it.
    QApplication::restoreOverrideCursor();
    ShowErrorBox(QString::fromLocal8Bit(text));
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

bool WindowFeedback::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window_) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: return true;
    default: return false;
    }
}

void ObserveWindowRuns(Feedback* observer)
{
    Observer = observer;
}

void ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace quillmar
