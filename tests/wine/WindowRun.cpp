// SPDX-License-Identifier: MIT
// window_run: one run through the real window, as a user makes it, for the
// tests under wine: TForm_main shown, the controls set, a click on Start.
// Every status text is printed as "status: TEXT" and every error box as
// "error: TEXT", then closed with its OK button, as a user would.
//
// With --texts it shows the window and prints, instead of a run, how its
// texts are drawn: "style: NAME", "font: FAMILY PIXELS", and for each label,
// button and the check box "text: NAME LEFT TOP WIDTH HEIGHT HINT-WIDTH
// HINT-HEIGHT INK-RIGHT", the last the right edge of the text's ink.
//
// Usage: window_run PORT BAUD FLASH-IMAGE EEPROM-IMAGE verify|no-verify
//        window_run --texts
#include "ui/Application.h"
#include "ui/main.h"
#include "tests/support/FillForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void PrintTexts(const quillmar::TForm_main& form)
{
    const QFontInfo font(form.font());
    std::printf("style: %s\n", form.style()->name().toLocal8Bit().constData());
    std::printf("font: %s %d\n", font.family().toLocal8Bit().constData(), font.pixelSize());
    for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        else continue;
        const QRect at = w->geometry();
        const QSize hint = w->sizeHint();
        const double inkRight = QFontMetricsF(w->font()).tightBoundingRect(text).right();
        std::printf("text: %s %d %d %d %d %d %d %.2f\n", w->objectName().toLocal8Bit().constData(), at.x(), at.y(),
                    at.width(), at.height(), hint.width(), hint.height(), inkRight);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool texts = argc == 2 && std::strcmp(argv[1], "--texts") == 0;
    if (argc != 6 && !texts) {
        std::fprintf(stderr, "usage: window_run PORT BAUD FLASH-IMAGE EEPROM-IMAGE verify|no-verify\n"
                             "       window_run --texts\n");
        return 2;
    }
    quillmar::TApplication application(argc, argv);
    quillmar::TForm_main form;
    quillmar::Form_main = &form;
    if (texts) {
        form.show();
        QApplication::processEvents();
        PrintTexts(form);
        quillmar::Form_main = nullptr;
        return 0;
    }

    QObject::connect(form.StatusBar, &QStatusBar::messageChanged, [](const QString& text) {
        std::printf("status: %s\n", text.toLocal8Bit().constData());
        std::fflush(stdout);
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        std::printf("error: %s\n", box->text().toLocal8Bit().constData());
        std::fflush(stdout);
        box->button(QMessageBox::Ok)->click();
    });
    watch.start(50);

    quillmar::FillForm(form, argv[1], argv[2], argv[3], argv[4], std::strcmp(argv[5], "verify") == 0);

    form.Button_start->click();
    // The run may return with the click or go on behind it.
    while (quillmar::RunUnderWay) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    quillmar::Form_main = nullptr;
    return 0;
}
