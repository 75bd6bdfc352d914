// SPDX-License-Identifier: MIT
// The window on a real X server, its own Xvfb: what the offscreen platform
// cannot show, popups that stay mapped and windows the server asks to paint.
#include "support/Process.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"
#include "support/WindowTesting.h"
#include "support/XServer.h"
#include "ui/main.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdlib.h>
#include <thread>

using namespace quillmar;
using namespace quillmar::test;

namespace {

class UiX11 : public WindowFixture {};

// Types the path a key at a time, as a user does, until the dialog shows
// its completions, then presses Enter as the keyboard would: through the
// window system, to whichever window holds the keys.
std::function<bool(QFileDialog&)> TypeAndEnter(const std::string& path, bool& completionsShown)
{
    return [file = QString::fromStdString(path), &completionsShown](QFileDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        if (!name) return false;
        // Keys reach the window that has the focus; with no window manager
        // to give it, the dialog takes it.
        if (QApplication::activeWindow() != &dialog) {
            dialog.activateWindow();
            return false;
        }
        QWidget* popup = QApplication::activePopupWidget();
        if (name->text() == file && popup && popup->isVisible()) {
            completionsShown = true;
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
            return !dialog.isVisible();
        }
        if (name->text() == file) {
            // The directory is listed in the background: type the last
            // letter again once it may have been.
            QTest::keyClick(name, Qt::Key_Backspace);
        }
        if (!file.startsWith(name->text())) {
            // The field offers this memory's last file: typed over, as a user does.
            QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(name, Qt::Key_Backspace);
            return false;
        }
        QTest::keyClicks(name, file.mid(name->text().size(), 1));
        return false;
    };
}

}  // namespace

// Enter in the dialog's file name field closes the dialog with the list of
// completions it shows, so the next click reaches the window.
TEST_F(UiX11, CompletionListClosesWithTheDialog)
{
    const std::string flash = Image("flash.bin", {1});
    bool completionsShown = false;
    user.dialogAnswers.push_back(TypeAndEnter(flash, completionsShown));
    form->Button_browse_flash->click();
    ASSERT_TRUE(completionsShown);
    EXPECT_EQ(FlashFileName, flash);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // A real click on the other Browse, from the X server: it opens the
    // dialog again (cancelled, as no answer is queued).
    QWidget* browse = form->Button_browse_EEPROM;
    const QPoint at = browse->mapTo(form.get(), browse->rect().center());
    const ProcessResult click = RunProcess("xdotool",
                                           {"mousemove", "--window", std::to_string(form->winId()),
                                            std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    ASSERT_EQ(click.status, 0) << click.err;
    QTRY_COMPARE_WITH_TIMEOUT(user.dialogFilters.size(), std::size_t{2}, 2000);
    EXPECT_EQ(user.cancelledDialogs, 1);
}

// Each Browse takes a typed path and Enter, the second as the first, and
// again after them: the shared dialog keeps nothing of the last one that
// would stand in the way.
TEST_F(UiX11, EveryBrowseTakesATypedPathAndEnter)
{
    const std::string flash = Image("flash.bin", {1});
    const std::string eeprom = Image("settings.eep", {2});
    const std::string newer = Image("newer.hex", {3});
    const struct {
        QPushButton* button;
        std::string path;
        std::string& recorded;
        QLineEdit* field;
    } rows[] = {
        {form->Button_browse_flash, flash, FlashFileName, form->Edit_flash},
        {form->Button_browse_EEPROM, eeprom, EepromFileName, form->Edit_EEPROM},
        {form->Button_browse_flash, newer, FlashFileName, form->Edit_flash},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        bool completionsShown = false;
        user.dialogAnswers.push_back(TypeAndEnter(row.path, completionsShown));
        row.button->click();
        EXPECT_TRUE(completionsShown);
        EXPECT_EQ(row.recorded, row.path);
        EXPECT_EQ(row.field->text().toStdString(), row.path);
        EXPECT_TRUE(user.dialogAnswers.empty());
    }
}

// Uncovered while the run waits for the device (a 1.5 s erase), the window
// is painted again at once, not left as the server found it. Another
// client uncovers it and looks, as a window manager and a user would.
TEST_F(UiX11, UncoveredWindowIsPaintedWhileARunWaits)
{
    BrowseFlash(Image("flash.bin", PatternImage(200)));
    StartSim({"--erase-ms", "1500"});

    const QColor green(0, 255, 0);
    QWidget cover(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    QPalette palette = cover.palette();
    palette.setColor(QPalette::Window, green);
    cover.setPalette(palette);
    cover.setAutoFillBackground(true);
    cover.setGeometry(QRect(form->mapToGlobal(QPoint(0, 0)), form->size()));
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> erased, uncovered, looked;
    std::thread other;
    const std::string coverId = std::to_string(cover.winId()), formId = std::to_string(form->winId());
    const std::string shot = files / "shown.xwd";
    QObject::connect(form->StatusBar, &QStatusBar::messageChanged, form.get(), [&](const QString& text) {
        if (text == "Flash writing... 1%") erased = Clock::now();
        if (text != "Flash writing... 0%" || other.joinable()) return;
        other = std::thread([&] {  // the erase has begun
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            RunProcess("xdotool", {"windowunmap", coverId});
            uncovered = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            RunProcess("xwd", {"-id", formId, "-silent", "-out", shot});
            looked = Clock::now();
        });
    });
    form->Button_start->click();
    other.join();

    ASSERT_TRUE(erased && uncovered && looked);
    ASSERT_LT(*looked, *erased) << "the run did not wait long enough to look";
    const ProcessResult converted = RunProcess("convert", {"xwd:" + shot, "png:" + shot + ".png"});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const QImage shown(QString::fromStdString(shot + ".png"));
    ASSERT_EQ(shown.size(), form->size());
    int greenPixels = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) greenPixels += shown.pixelColor(x, y) == green;
    EXPECT_EQ(greenPixels, 0) << "the uncovered window was not painted";
    EXPECT_EQ(shown.pixelColor(10, 10), QColor(0x80, 0x00, 0x00));  // the "Setup" header
}

int main(int argc, char** argv)
{
    bool listing = false;
    for (int k = 1; k < argc; ++k) listing = listing || std::strncmp(argv[k], "--gtest_list_tests", 18) == 0;
    std::optional<XServer> server;
    if (listing) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        server.emplace();
        if (server->Display().empty()) {
            std::fprintf(stderr, "ui_x11_test: cannot start Xvfb (scripts/setup.sh --tests installs it)\n");
            return 1;
        }
        setenv("DISPLAY", server->Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // No session bus goes with this display: without an address, the
        // accessibility bridge's libdbus would start one for it (or reach
        // the user's), and it would outlive the test.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    }
    return RunWindowTests(argc, argv);
}
