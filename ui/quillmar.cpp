// SPDX-License-Identifier: MIT
// quillmar: the desktop window.
#include "Application.h"
#include "main.h"

#include <QIcon>

int main(int argc, char** argv)
{
    quillmar::TApplication application(argc, argv);
    application.setWindowIcon(QIcon(QStringLiteral(":/quillmar/quillmar.png")));
    try {
        quillmar::TForm_main form;
        quillmar::Form_main = &form;
        form.show();
        // "Open with" starts the program with the file: an image, or a job
        // (whose refusal, if any, comes in a box over the window).
        if (const QStringList arguments = application.arguments(); arguments.size() > 1) form.OpenFile(arguments.at(1));
        application.exec();
    } catch (...) {
        quillmar::Form_main = nullptr;
        quillmar::ShowException(quillmar::CurrentExceptionMessage());
    }
    quillmar::Form_main = nullptr;
    return 0;
}
