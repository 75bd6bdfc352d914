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
// With --drop it drops FLASH-IMAGE's file on the flash field, as a file
// manager would, and prints "field: TEXT" and "recorded: PATH" before the
// run, which has no EEPROM image.
//
// Usage: window_run PORT BAUD FLASH-IMAGE EEPROM-IMAGE verify|no-verify
//        window_run --texts
//        window_run --drop PORT BAUD FLASH-IMAGE
#include "tests/support/FillForm.h"
#include "ui/Application.h"
#include "ui/main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QWindow>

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
        if (auto* label = qobject_cast<QLabel*>(w))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else
            continue;
        const QRect at = w->geometry();
        const QSize hint = w->sizeHint();
        const double inkRight = QFontMetricsF(w->font()).tightBoundingRect(text).right();
        std::printf("text: %s %d %d %d %d %d %d %.2f\n", w->objectName().toLocal8Bit().constData(), at.x(), at.y(),
                    at.width(), at.height(), hint.width(), hint.height(), inkRight);
    }
}

// As the platform delivers a drag: to the window, which finds the control
// under the point.
void DropFile(quillmar::TForm_main& form, const char* path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromLocal8Bit(path))});
    QWidget* target = form.Edit_flash;
    const QPoint at = target->mapTo(&form, target->rect().center());
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.windowHandle(), &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.windowHandle(), &move);
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.windowHandle(), &drop);
    std::printf("field: %s\nrecorded: %s\n", form.Edit_flash->text().toLocal8Bit().constData(),
                quillmar::FlashFileName.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool texts = argc == 2 && std::strcmp(argv[1], "--texts") == 0;
    const bool drop = argc == 5 && std::strcmp(argv[1], "--drop") == 0;
    if (argc != 6 && !texts && !drop) {
        std::fprintf(stderr,
                     "usage: window_run PORT BAUD FLASH-IMAGE EEPROM-IMAGE verify|no-verify\n"
                     "       window_run --texts\n"
                     "       window_run --drop PORT BAUD FLASH-IMAGE\n");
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

    if (drop) {
        quillmar::FillForm(form, argv[2], argv[3], "", "", false);
        DropFile(form, argv[4]);
    } else {
        quillmar::FillForm(form, argv[1], argv[2], argv[3], argv[4], std::strcmp(argv[5], "verify") == 0);
    }

    form.Button_start->click();
    // The run may return with the click or go on behind it.
    while (quillmar::RunUnderWay) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    quillmar::Form_main = nullptr;
    return 0;
}
