// SPDX-License-Identifier: MIT
// The application object, and the box for an exception nobody handled.
#pragma once

#include <QApplication>

namespace quillmar {

// The application object: names the program to the platform, and shows an
// exception that escapes an event handler instead of ending the program.
class TApplication final : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The box for an exception nobody handled: the program's title as caption,
// the exception's message, one OK button.
void ShowException(const QString& message);

// The message to show for the exception being handled: a std::exception's
// own, or none for anything else. Call only inside a catch block.
QString CurrentExceptionMessage();

}  // namespace quillmar
