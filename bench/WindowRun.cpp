// SPDX-License-Identifier: MIT
// quillmar-bench-window: one run through the real window, as a user makes
// it: TForm_main shown (offscreen for the benchmark), the controls set, a
// click on Start. Prints "run-seconds S", the click's time to return, on
// stdout, and the run's events on file descriptor 3, as quillmar-cli's
// --progress-fd writes them, so the benchmark times both alike.
//
// Usage: quillmar-bench-window PORT BAUD FLASH-IMAGE EEPROM-IMAGE
#include "board/ProgressStream.h"
#include "run/Messages.h"
#include "run/ProgressText.h"
#include "tests/support/FillForm.h"
#include "ui/Application.h"
#include "ui/WindowFeedback.h"
#include "ui/main.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: quillmar-bench-window PORT BAUD FLASH-IMAGE EEPROM-IMAGE\n");
        return 2;
    }
    quillmar::TApplication application(argc, argv);
    quillmar::TForm_main form;
    quillmar::Form_main = &form;

    std::FILE* events = fdopen(3, "w");
    if (events == nullptr) {
        std::fprintf(stderr, "quillmar-bench-window: no progress stream on file descriptor 3\n");
        return 2;
    }
    quillmar::ProgressOutput output(events);
    quillmar::ProgressStream stream(output, argv[1]);
    quillmar::ObserveWindowRuns(&stream);
    // An error box would wait for a user who is not there.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "quillmar-bench-window: %s\n", box->text().toLocal8Bit().constData());
            std::_Exit(3);
        }
    });
    watch.start(100);

    quillmar::FillForm(form, argv[1], argv[2], argv[3], argv[4], true);

    const auto start = std::chrono::steady_clock::now();
    form.Button_start->click();
    const std::chrono::duration<double> run = std::chrono::steady_clock::now() - start;

    std::printf("run-seconds %.6f\n", run.count());
    const QString last = form.StatusBar->currentMessage();
    quillmar::Form_main = nullptr;
    quillmar::ObserveWindowRuns(nullptr);
    if (last.toStdString() != quillmar::ProgressText(quillmar::text::EepromVerifying, 100)) {
        std::fprintf(stderr, "quillmar-bench-window: the run ended on \"%s\"\n", last.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
