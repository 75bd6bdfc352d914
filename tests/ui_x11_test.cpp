// SPDX-License-Identifier: MIT
// The window on a real X server, its own Xvfb: what the offscreen platform
// cannot show, keys and clicks sent as a person's, popups that stay mapped
// and windows the server asks to paint.
#include "support/Process.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"
#include "support/WindowTesting.h"
#include "support/XServer.h"
#include "ui/main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdlib.h>
#include <thread>

using namespace quillmar;
using namespace quillmar::test;

namespace {

class UiX11 : public WindowFixture {};

// Keys sent through the X server, as a keyboard sends them (XTest, by
// xdotool), to whichever window has the keyboard. They are sent from a
// thread of their own, so the window takes each key as it comes.
class XKeys {
public:
    ~XKeys()
    {
        if (thread_.joinable()) thread_.join();
    }

    // `text` a key every `pace` ms (0: all at once, as a paste), then,
    // a moment later, Enter.
    void TypeAndEnter(const std::string& text, int pace)
    {
        thread_ = std::thread([this, text, pace] {
            result_ = RunProcess("xdotool", {"type", "--delay", std::to_string(pace), text});
            if (result_.status == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                result_ = RunProcess("xdotool", {"key", "Return"});
            }
            done_ = true;
        });
    }
    bool Started() const { return thread_.joinable(); }
    bool Done() const { return done_; }
    const ProcessResult& Result()
    {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
    ProcessResult result_;
};

// What a person does with the dialog: once it has the keyboard, types the
// path and presses Enter, all through the X server. Whether the dialog
// listed completions on the way is kept; a dialog still open well after
// the Enter is given up, with what its field showed.
struct Typing {
    XKeys keys;
    QElapsedTimer opened, entered;
    bool completionsShown = false;
    std::string stuck;
};

std::function<bool(QFileDialog&)> TypeThroughX(const std::string& path, int pace, std::shared_ptr<Typing> typing)
{
    return [path, pace, typing](QFileDialog& dialog) {
        if (!typing->opened.isValid()) typing->opened.start();
        QWidget* popup = QApplication::activePopupWidget();
        typing->completionsShown = typing->completionsShown || (popup && popup->isVisible());
        if (!typing->keys.Started()) {
            // Without a window manager the dialog takes the keyboard itself,
            // once mapped; a person starts typing when it shows.
            if (QApplication::activeWindow() != &dialog && typing->opened.elapsed() < 5000) return false;
            typing->keys.TypeAndEnter(path, pace);
            return false;
        }
        if (!typing->keys.Done()) return false;
        if (!typing->entered.isValid()) typing->entered.start();
        if (typing->entered.elapsed() < 3000) return false;
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        typing->stuck = "the dialog stayed open after Enter, its file name field showing \""
            + (name ? name->text().toStdString() : std::string()) + "\"";
        dialog.reject();
        return true;
    };
}

// A click as a person's, through the X server.
void ClickThroughX(QWidget* control)
{
    QWidget* window = control->window();
    const QPoint at = control->mapTo(window, control->rect().center());
    const ProcessResult click = RunProcess("xdotool",
                                           {"mousemove", "--window", std::to_string(window->winId()),
                                            std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    ASSERT_EQ(click.status, 0) << click.err;
}

}  // namespace

// Enter in the dialog's file name field closes the dialog with the list of
// completions it shows, so the next click reaches the window.
TEST_F(UiX11, CompletionListClosesWithTheDialog)
{
    const std::string flash = Image("flash.bin", {1});
    auto typing = std::make_shared<Typing>();
    user.dialogAnswers.push_back(TypeThroughX(flash, 120, typing));
    ClickThroughX(form->Button_browse_flash);
    ASSERT_TRUE(QTest::qWaitFor([&] { return user.dialogAnswers.empty(); }, 30000));
    EXPECT_EQ(typing->keys.Result().status, 0) << typing->keys.Result().err;
    ASSERT_TRUE(typing->completionsShown);
    EXPECT_EQ(typing->stuck, "");
    EXPECT_EQ(FlashFileName, flash);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // A click on the other Browse opens its dialog (cancelled, as no
    // answer is queued).
    ClickThroughX(form->Button_browse_EEPROM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return user.dialogFilters.size() == 2; }, 2000));
    EXPECT_EQ(user.cancelledDialogs, 1);
}

// Every Browse takes a path typed at a person's pace, or pasted at once,
// and Enter, all through the X server: the flash, then the EEPROM, then the
// flash again, whose dialog offers the file chosen before.
class UiX11Typing : public UiX11, public ::testing::WithParamInterface<int> {};

TEST_P(UiX11Typing, EveryBrowseTakesTheTypedPath)
{
    const int pace = GetParam();  // ms a key; 0: a paste
    const struct {
        QPushButton* button;
        std::string path;
    } rows[] = {
        {form->Button_browse_flash, Image("flash.bin", {1})},
        {form->Button_browse_EEPROM, Image("settings.eep", {2})},
        {form->Button_browse_flash, Image("newer.hex", {3})},
    };
    std::string flash, eeprom;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto typing = std::make_shared<Typing>();
        user.dialogAnswers.push_back(TypeThroughX(row.path, pace, typing));
        ClickThroughX(row.button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return user.dialogAnswers.empty(); }, 30000))
            << "the dialog did not open, or never closed";
        EXPECT_EQ(typing->keys.Result().status, 0) << typing->keys.Result().err;
        EXPECT_TRUE(typing->completionsShown);
        EXPECT_EQ(typing->stuck, "");
        (row.button == form->Button_browse_flash ? flash : eeprom) = row.path;
        EXPECT_EQ(FlashFileName, flash);
        EXPECT_EQ(Text(form->Edit_flash->text()), flash);
        EXPECT_EQ(EepromFileName, eeprom);
        EXPECT_EQ(Text(form->Edit_EEPROM->text()), eeprom);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, UiX11Typing, ::testing::Values(120, 0), [](const ::testing::TestParamInfo<int>& info) {
    return info.param ? "AtAPersonsPace" : "AsAPaste";
});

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
