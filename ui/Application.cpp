// SPDX-License-Identifier: MIT
// The window's application object: its names, no saved settings, escaped exceptions in a box.
#include "Application.h"

#include <QMessageBox>
#include <QProcess>
#include <QSettings>

#include <exception>

namespace quillmar {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quillmar"));
    setApplicationVersion(QStringLiteral(QUILLMAR_VERSION));
    // No display name: on X11 Qt would append it to every caption, and the
    // captions are "Quillmar" and "Error" exactly.
    setDesktopFileName(QStringLiteral("quillmar"));
    setProperty("applicationDescription", QStringLiteral(QUILLMAR_DESCRIPTION));
    // Nothing is saved: Qt's file dialog would keep its history in the
    // user's settings (QtProject.conf). Where the settings are files, they
    // go where none can be made.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QProcess::nullDevice());
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(CurrentExceptionMessage());
        return true;
    }
}

QString CurrentExceptionMessage()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

void ShowException(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillmar"), message, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace quillmar
