// SPDX-License-Identifier: MIT
#include "WindowFeedback.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QStatusBar>
#include <QWidget>

namespace quillmar {

WindowFeedback::WindowFeedback(QWidget* window, QStatusBar* statusBar) : window_(window), statusBar_(statusBar)
{
    QCoreApplication::instance()->installEventFilter(this);
}

WindowFeedback::~WindowFeedback()
{
    // Input that came in since the last status change goes the same way.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    QCoreApplication::instance()->removeEventFilter(this);
}

void WindowFeedback::SetStatusText(const std::string& text)
{
    const QString message = QString::fromLocal8Bit(text);
    // The run reports after every byte but the text changes about a hundred
    // times a phase: only a change is worth a paint.
    if (message == statusBar_->currentMessage()) return;
    statusBar_->showMessage(message);
    // The run holds the event loop: paint now, and let exposes and the
    // window manager's pings through. The window's input is taken here too,
    // and dropped by the filter; held back instead (ExcludeUserInputEvents)
    // it would be replayed once the run returns, and a double click on
    // Start would program the device twice.
    statusBar_->repaint();
    QCoreApplication::processEvents();
}

void WindowFeedback::ShowError(const std::string& text)
{
    ShowErrorBox(QString::fromLocal8Bit(text));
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
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

void ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace quillmar
