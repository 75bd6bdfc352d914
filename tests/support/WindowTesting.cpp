// SPDX-License-Identifier: MIT
// The window tests' user: file dialogs answered, message boxes recorded, a fresh window per test.
#include "WindowTesting.h"

#include "ui/Application.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <stdlib.h>

namespace quillmar::test {

// Stands in for the person at the window, so tests can click through modal dialogs in one thread.
// A timer calls Tick, also from inside a dialog's own event loop, and Tick handles whichever modal
// window is active. File dialogs use up the answers queued by the Browse helpers, and message
// boxes are recorded first and closed on a later tick. WindowFixture builds a new form for each
// test, and RunWindowTests sets up the environment before the application object exists.
ModalUser::ModalUser()
{
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start();
}

std::vector<std::string> ModalUser::BoxTexts() const
{
    std::vector<std::string> texts;
    for (const SeenBox& b : boxes) texts.push_back(b.text.toStdString());
    return texts;
}

void ModalUser::Tick()
{
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
        // A valid waiting_ means this opening is already recorded, so the filters, name and type
        // are stored once per dialog, however many ticks its answer takes.
        if (!waiting_.isValid()) {  // just opened
            waiting_.start();
            // Keys from the X server close it between ticks, out of the
            // answer's sight: the answer that sent them is done.
            QObject::connect(
                dialog, &QDialog::finished, &timer_,
                [this] {
                    // Tick removes the answer itself when the dialog closes from within it;
                    // without this check one closing would pop two answers.
                    if (answering_) return;
                    if (!dialogAnswers.empty()) dialogAnswers.pop_front();
                    waiting_.invalidate();
                },
                Qt::SingleShotConnection);
            dialogFilters.push_back(dialog->nameFilters());
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            dialogOpenedWith.push_back(name ? name->text() : QString());
            auto* type = dialog->findChild<QComboBox*>("fileTypeCombo");
            dialogTypeShown.push_back(type ? type->currentText() : QString());
        }
        answering_ = true;
        if (dialogAnswers.empty()) {
            ++cancelledDialogs;
            dialog->reject();
        } else if (dialogAnswers.front()(*dialog)) {
            dialogAnswers.pop_front();
        } else if (waiting_.elapsed() < 30000) {  // a path typed a key at a time takes seconds
            // The answer stays queued and waiting_ keeps running, so the next tick tries again
            // against the same 30 seconds.
            answering_ = false;
            return;
        } else {
            ADD_FAILURE() << "the file dialog never took its answer";
            dialogAnswers.pop_front();
            dialog->reject();
        }
        answering_ = false;
        waiting_.invalidate();
    } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
        const bool seen =
            std::any_of(seenBoxes_.begin(), seenBoxes_.end(), [box](const QPointer<QWidget>& p) { return p == box; });
        if (seen) {
            // A box without an OK button is rejected instead, so it cannot hold up the test.
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            return;
        }
        // Stored before whileBoxOpen runs, so a tick during that callback finds the box seen and
        // does not record it twice. The QPointer turns null when a box is deleted, so a later box
        // at the same address still counts as new.
        seenBoxes_.push_back(box);
        const auto buttons = box->buttons();
        boxes.push_back({box->windowTitle(), box->text(),
                         buttons.size() == 1 && box->standardButton(buttons.front()) == QMessageBox::Ok});
        if (whileBoxOpen) whileBoxOpen(*box);
    } else {
        w->close();
    }
}

std::function<bool(QFileDialog&)> Choose(const std::string& path)
{
    return [path](QFileDialog& dialog) {
        const QString file = QString::fromStdString(path);
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        if (!name) return false;
        // Set only when it differs, so a retry does not disturb the dialog while it is still
        // finding the file.
        if (name->text() != file) name->setText(file);
        if (dialog.selectedFiles() != QStringList{file}) return false;
        // QFileDialog::accept is protected, so it is invoked by name as a slot.
        QMetaObject::invokeMethod(&dialog, "accept");
        return !dialog.isVisible();
    };
}

void WindowFixture::SetUp()
{
    // These names live outside the form and would otherwise carry one test's choice into the next.
    FlashFileName.clear();
    EepromFileName.clear();
    form = std::make_unique<TForm_main>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void WindowFixture::BrowseFlash(const std::string& path)
{
    // Queued before the click, since a tick that finds no answer cancels the dialog.
    user.dialogAnswers.push_back(Choose(path));
    form->Button_browse_flash->click();
}

void WindowFixture::BrowseEeprom(const std::string& path)
{
    user.dialogAnswers.push_back(Choose(path));
    form->Button_browse_EEPROM->click();
}

std::string WindowFixture::Image(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    WriteFile(files / name, bytes);
    return files / name;
}

SimDevice& WindowFixture::StartSim(std::vector<std::string> options)
{
    sim = std::make_unique<SimDevice>(std::move(options));
    form->ComboBox_COM->setCurrentText(QString::fromStdString(sim->Path()));
    form->ComboBox_baud->setCurrentText("38400");
    return *sim;
}

std::vector<std::uint8_t> WindowFixture::Received()
{
    // Needs an earlier StartSim, as sim is null until then. The device is stopped before its bytes
    // are read.
    sim->Stop();
    return sim->Received();
}

int RunWindowTests(int argc, char** argv)
{
    // Declared before the application, so the directory is removed only after the application is
    // gone.
    TempDir home;
    namespace fs = std::filesystem;
    setenv("HOME", home.Path().c_str(), 1);
    for (const char* xdg :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const fs::path dir = home.Path() / xdg;
        fs::create_directory(dir);
        // XDG_RUNTIME_DIR is meant to be open to its owner alone, and Qt checks that.
        fs::permissions(dir, fs::perms::owner_all);
        setenv(xdg, dir.c_str(), 1);
    }
    int status;
    {
        TApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}

}  // namespace quillmar::test
