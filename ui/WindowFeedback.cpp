#include "WindowFeedback.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QStatusBar>

namespace quillmar {

void WindowFeedback::SetStatusText(const std::string& text)
{
    const QString message = QString::fromLocal8Bit(text);
    // The run reports after every byte but the text changes about a hundred
    // times a phase: only a change is worth a paint.
    if (message == statusBar_->currentMessage()) return;
    statusBar_->showMessage(message);
    // The run holds the event loop, so paint now rather than when it returns,
    // and let exposes and the window manager's pings through. Input waits.
    statusBar_->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void WindowFeedback::ShowError(const std::string& text)
{
    ShowErrorBox(QString::fromLocal8Bit(text));
}

void ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace quillmar
