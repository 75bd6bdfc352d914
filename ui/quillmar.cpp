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
        // "Open with" starts the program with the file.
        if (const QStringList arguments = application.arguments(); arguments.size() > 1) form.OpenFile(arguments.at(1));
        form.show();
        application.exec();
    } catch (...) {
        quillmar::Form_main = nullptr;
        quillmar::ShowException(quillmar::CurrentExceptionMessage());
    }
    quillmar::Form_main = nullptr;
    return 0;
}
