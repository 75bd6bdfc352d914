// SPDX-License-Identifier: MIT
// window_run: one run through the real window, as a user makes it, for the
// tests under wine: TForm_main shown, the controls set, a click on Start.
// Every status text is printed as "status: TEXT" and every error box as
// "error: TEXT", then closed with its OK button, as a user would.
//
// Usage: window_run PORT BAUD FLASH-IMAGE EEPROM-IMAGE verify|no-verify
#include "ui/Application.h"
#include "ui/main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: window_run PORT BAUD FLASH-IMAGE EEPROM-IMAGE verify|no-verify\n");
        return 2;
    }
    quillmar::TApplication application(argc, argv);
    quillmar::TForm_main form;
    quillmar::Form_main = &form;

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

    form.show();
    QApplication::processEvents();
    form.ComboBox_COM->setCurrentText(QString::fromLocal8Bit(argv[1]));
    form.ComboBox_baud->setCurrentText(QString::fromLocal8Bit(argv[2]));
    form.Edit_flash->setText(QString::fromLocal8Bit(argv[3]));
    quillmar::FlashFileName = argv[3];
    form.Edit_EEPROM->setText(QString::fromLocal8Bit(argv[4]));
    quillmar::EepromFileName = argv[4];
    form.CheckBox_verify->setChecked(std::strcmp(argv[5], "verify") == 0);
    QApplication::processEvents();

    form.Button_start->click();
    // The run may return with the click or go on behind it.
    while (quillmar::RunUnderWay) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    quillmar::Form_main = nullptr;
    return 0;
}
