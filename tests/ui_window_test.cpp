// SPDX-License-Identifier: MIT
// The window under Qt's offscreen platform: its layout, the Browse dialog,
// and Start through the real serial link against the simulated device.
#include "support/SimDevice.h"
#include "support/TempFiles.h"
#include "ui/Application.h"
#include "ui/main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

using namespace quillmar;
using namespace quillmar::test;

namespace {

struct SeenBox {
    QString caption;
    QString text;
    bool onlyOk;
};

// Plays the user for every modal window that opens: file dialogs are given
// the answers queued for them (cancel when none is left), message boxes are
// recorded and closed with OK on a later tick, so a test can act while one
// is open. Works from inside the modal loops, so no test ever waits on one.
class ModalUser {
public:
    ModalUser()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start();
    }

    // Each answer is retried on later ticks until it reports the dialog closed.
    std::deque<std::function<bool(QFileDialog&)>> dialogAnswers;
    std::function<void(QMessageBox&)> whileBoxOpen;
    std::vector<SeenBox> boxes;
    std::vector<QStringList> dialogFilters;
    std::vector<QString> dialogOpenedWith;  // the file name each opening offered
    int cancelledDialogs = 0;

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const SeenBox& b : boxes) texts.push_back(b.text.toStdString());
        return texts;
    }

private:
    void Tick()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
            if (!waiting_.isValid()) {  // just opened
                waiting_.start();
                dialogFilters.push_back(dialog->nameFilters());
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                dialogOpenedWith.push_back(name ? name->text() : QString());
            }
            if (dialogAnswers.empty()) {
                ++cancelledDialogs;
                dialog->reject();
            } else if (dialogAnswers.front()(*dialog)) {
                dialogAnswers.pop_front();
            } else if (waiting_.elapsed() < 10000) {
                return;
            } else {
                ADD_FAILURE() << "the file dialog never took its answer";
                dialogAnswers.pop_front();
                dialog->reject();
            }
            waiting_.invalidate();
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            const bool seen = std::any_of(seenBoxes_.begin(), seenBoxes_.end(),
                                          [box](const QPointer<QWidget>& p) { return p == box; });
            if (seen) {
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
                return;
            }
            seenBoxes_.push_back(box);
            const auto buttons = box->buttons();
            boxes.push_back({box->windowTitle(), box->text(),
                             buttons.size() == 1 && box->standardButton(buttons.front()) == QMessageBox::Ok});
            if (whileBoxOpen) whileBoxOpen(*box);
        } else {
            w->close();
        }
    }

    QTimer timer_;
    QElapsedTimer waiting_;
    std::vector<QPointer<QWidget>> seenBoxes_;
};

// Types a file's path into the dialog, as a user would, and once the
// dialog shows it selected (it lists directories in the background), Open.
std::function<bool(QFileDialog&)> Choose(const std::string& path)
{
    return [path](QFileDialog& dialog) {
        const QString file = QString::fromStdString(path);
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        if (!name) return false;
        if (name->text() != file) name->setText(file);
        if (dialog.selectedFiles() != QStringList{file}) return false;
        QMetaObject::invokeMethod(&dialog, "accept");
        return !dialog.isVisible();
    };
}

std::string Text(const QString& s)
{
    return s.toStdString();
}

class UiWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test is a fresh launch: nothing recorded yet.
        FlashFileName.clear();
        EepromFileName.clear();
        form = std::make_unique<TForm_main>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    void BrowseFlash(const std::string& path)
    {
        user.dialogAnswers.push_back(Choose(path));
        form->Button_browse_flash->click();
    }
    void BrowseEeprom(const std::string& path)
    {
        user.dialogAnswers.push_back(Choose(path));
        form->Button_browse_EEPROM->click();
    }
    std::string Image(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        WriteFile(files / name, bytes);
        return files / name;
    }
    SimDevice& StartSim()
    {
        sim = std::make_unique<SimDevice>();
        form->ComboBox_COM->setCurrentText(QString::fromStdString(sim->Path()));
        form->ComboBox_baud->setCurrentText("38400");
        return *sim;
    }
    std::vector<std::uint8_t> Received()
    {
        sim->Stop();
        return sim->Received();
    }

    TempDir files;
    ModalUser user;
    std::unique_ptr<TForm_main> form;
    std::unique_ptr<SimDevice> sim;
};

std::vector<std::uint8_t> FlashWrite(const std::vector<std::uint8_t>& image)
{
    return Concat({Bytes("ewf"), {static_cast<std::uint8_t>(image.size() >> 8), static_cast<std::uint8_t>(image.size())},
                   image});
}

std::vector<std::uint8_t> EepromWrite(const std::vector<std::uint8_t>& image)
{
    return Concat({Bytes("we"), image, std::vector<std::uint8_t>(512 - image.size(), 0xFF)});
}

// The control that has the keyboard focus, by its name in the layout.
QString FocusedControl(const QWidget* form)
{
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (w->parentWidget() == form) return w->objectName();
    }
    return {};
}

}  // namespace

TEST_F(UiWindow, MatchesTheLayoutTableAtStartUp)
{
    struct Row {
        const char* name;
        const char* kind;
        int left, top, width, height;
        const char* text;
        int tab;  // -1: not reached by Tab
    } const rows[] = {
        {"Label_setup", "QLabel", 8, 8, 145, 17, "Setup", -1},
        {"Label_COM", "QLabel", 8, 34, 50, 13, "COM Port:", -1},
        {"ComboBox_COM", "QComboBox", 64, 31, 89, 21, "COM1", 0},
        {"Label_baud", "QLabel", 8, 61, 54, 13, "Baud Rate:", -1},
        {"ComboBox_baud", "QComboBox", 64, 58, 89, 21, "19200", 1},
        {"Label_file", "QLabel", 8, 85, 145, 17, "Files", -1},
        {"Label_flash", "QLabel", 8, 111, 29, 13, "Flash:", -1},
        {"Edit_flash", "QLineEdit", 56, 108, 98, 21, "", 2},
        {"Button_browse_flash", "QPushButton", 8, 135, 146, 25, "Browse...", 3},
        {"Label_EEPROM", "QLabel", 8, 169, 45, 13, "EEPROM:", -1},
        {"Edit_EEPROM", "QLineEdit", 56, 166, 98, 21, "", 6},
        {"Button_browse_EEPROM", "QPushButton", 8, 193, 146, 25, "Browse...", 7},
        {"Label_options", "QLabel", 9, 224, 145, 17, "Options", -1},
        {"CheckBox_verify", "QCheckBox", 8, 247, 145, 17, "Verify after programming", 4},
        {"Label_start", "QLabel", 8, 270, 145, 17, "Start", -1},
        {"Button_start", "QPushButton", 8, 293, 146, 25, "Start", 5},
        {"StatusBar", "QStatusBar", 0, 323, 162, 19, "Hello...", -1},
    };
    const std::vector<std::string> headers = {"Label_setup", "Label_file", "Label_options", "Label_start"};

    EXPECT_EQ(Text(form->windowTitle()), "Quillmar");
    EXPECT_EQ(form->size(), QSize(162, 342));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    const QFontInfo font(form->font());
    EXPECT_EQ(font.pixelSize(), 11);
    const bool hasTahoma = QFontDatabase::families().contains("Tahoma");
    EXPECT_EQ(font.family(), hasTahoma ? QString("Tahoma")
                                       : QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());

    const QImage shown = form->grab().toImage();
    std::map<int, std::string> byTab;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QWidget* w = form->findChild<QWidget*>(r.name, Qt::FindDirectChildrenOnly);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(r.kind)) << w->metaObject()->className();
        EXPECT_EQ(w->geometry(), QRect(r.left, r.top, r.width, r.height));
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        if (auto* combo = qobject_cast<QComboBox*>(w)) text = combo->currentText();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) text = edit->text();
        if (auto* bar = qobject_cast<QStatusBar*>(w)) text = bar->currentMessage();
        EXPECT_EQ(Text(text), r.text);
        EXPECT_EQ(w->focusPolicy() != Qt::NoFocus, r.tab >= 0);
        if (r.tab >= 0) byTab[r.tab] = r.name;

        if (std::find(headers.begin(), headers.end(), r.name) != headers.end()) {
            auto* label = static_cast<QLabel*>(w);
            EXPECT_EQ(label->alignment(), Qt::AlignCenter);
            EXPECT_TRUE(label->font().bold());
            // As painted: maroon ground, and white text somewhere in the middle.
            EXPECT_EQ(shown.pixelColor(r.left + 2, r.top + 2), QColor(0x80, 0x00, 0x00));
            bool white = false;
            for (int x = r.left + 40; x < r.left + 105; ++x)
                for (int y = r.top + 4; y < r.top + 13; ++y) white = white || shown.pixelColor(x, y) == Qt::white;
            EXPECT_TRUE(white);
        }
    }

    QStringList baudItems, comItems;
    for (int k = 0; k < form->ComboBox_baud->count(); ++k) baudItems << form->ComboBox_baud->itemText(k);
    for (int k = 0; k < form->ComboBox_COM->count() && k < 6; ++k) comItems << form->ComboBox_COM->itemText(k);
    EXPECT_EQ(baudItems, QStringList({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
    EXPECT_EQ(comItems, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"}));
    EXPECT_TRUE(form->ComboBox_COM->isEditable() && form->ComboBox_baud->isEditable());
    EXPECT_FALSE(form->CheckBox_verify->isChecked());
    EXPECT_NE(form->findChild<QFileDialog*>("OpenDialog_file"), nullptr);

    // Tab walks the table's order and comes round again.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->ComboBox_COM->setFocus();
    std::vector<std::string> walked;
    for (std::size_t k = 0; k < byTab.size(); ++k) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.push_back(Text(FocusedControl(form.get())));
    }
    std::vector<std::string> expected;
    for (std::size_t k = 1; k <= byTab.size(); ++k) expected.push_back(byTab[static_cast<int>(k % byTab.size())]);
    EXPECT_EQ(walked, expected);
}

TEST_F(UiWindow, BrowseRecordsEachMemorysOwnPath)
{
    const std::string flash = Image("firmware.hex", {1, 2, 3});
    const std::string eeprom = Image("settings.eep", {4});
    BrowseFlash(flash);
    EXPECT_EQ(FlashFileName, flash);
    EXPECT_EQ(Text(form->Edit_flash->text()), flash);

    BrowseEeprom(eeprom);
    EXPECT_EQ(EepromFileName, eeprom);
    EXPECT_EQ(Text(form->Edit_EEPROM->text()), eeprom);
    EXPECT_EQ(FlashFileName, flash);
    EXPECT_EQ(Text(form->Edit_flash->text()), flash);

    const std::string newer = Image("newer.bin", {5});
    BrowseFlash(newer);
    EXPECT_EQ(FlashFileName, newer);
    EXPECT_EQ(Text(form->Edit_flash->text()), newer);
    EXPECT_EQ(EepromFileName, eeprom);
    EXPECT_EQ(Text(form->Edit_EEPROM->text()), eeprom);

    // One entry per dialog: its description and its patterns.
    const QStringList flashFilter{"*.bin, *.hex (*.bin *.hex)"}, eepromFilter{"*.bin, *.eep (*.bin *.eep)"};
    EXPECT_EQ(user.dialogFilters, (std::vector<QStringList>{flashFilter, eepromFilter, flashFilter}));
    // Each opening offers that memory's own last file, never the other's.
    EXPECT_EQ(user.dialogOpenedWith, (std::vector<QString>{"", "", "firmware.hex"}));
    EXPECT_EQ(form->findChildren<QFileDialog*>().size(), 1);
}

TEST_F(UiWindow, CancelledBrowseChangesNothing)
{
    const std::string flash = Image("firmware.bin", {1});
    BrowseFlash(flash);
    form->Edit_flash->setText("typed over");

    form->Button_browse_flash->click();  // no answer queued: cancelled
    form->Button_browse_EEPROM->click();
    EXPECT_EQ(user.cancelledDialogs, 2);
    EXPECT_EQ(FlashFileName, flash);
    EXPECT_EQ(Text(form->Edit_flash->text()), "typed over");
    EXPECT_EQ(EepromFileName, "");
    EXPECT_EQ(Text(form->Edit_EEPROM->text()), "");
}

TEST_F(UiWindow, StartWithBothFieldsEmptyOnlyShowsTheError)
{
    StartSim();
    form->Button_start->click();
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(Text(user.boxes[0].caption), "Error");
    EXPECT_EQ(Text(user.boxes[0].text), "Specify flash and/or EEPROM file");
    EXPECT_TRUE(user.boxes[0].onlyOk);
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(Text(form->StatusBar->currentMessage()), "Hello...");
}

TEST_F(UiWindow, StartProgramsAndVerifiesTheBrowsedFlash)
{
    // A name a byte-wise conversion would mangle.
    const auto image = PatternImage(2000);
    BrowseFlash(Image("flash image \xC3\xBC.bin", image));
    form->CheckBox_verify->setChecked(true);
    StartSim();

    // Every percentage must reach the screen during the run, not after it.
    std::vector<std::string> painted;
    struct PaintWatch : QObject {
        std::vector<std::string>* painted;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                const auto text = static_cast<QStatusBar*>(o)->currentMessage().toStdString();
                if (painted->empty() || painted->back() != text) painted->push_back(text);
            }
            return false;
        }
    } watch;
    watch.painted = &painted;
    form->StatusBar->installEventFilter(&watch);
    form->Button_start->click();
    form->StatusBar->removeEventFilter(&watch);

    EXPECT_TRUE(user.boxes.empty());
    EXPECT_EQ(Text(form->StatusBar->currentMessage()), "Flash veryfing... 100%");
    for (const char* phase : {"Flash writing... ", "Flash veryfing... "}) {
        for (int p = 0; p <= 100; ++p) {
            const std::string text = phase + std::to_string(p) + "%";
            EXPECT_NE(std::find(painted.begin(), painted.end(), text), painted.end()) << text;
        }
    }
    EXPECT_EQ(Received(), Concat({Bytes("biv"), FlashWrite(image), Bytes("rfq")}));
    const auto flash = sim->Flash();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_FALSE(RunUnderWay);
}

// The fields only say whether a step runs; what is opened is what was browsed.
TEST_F(UiWindow, FieldTextsSelectStepsButBrowsedPathsAreOpened)
{
    const auto browsed = PatternImage(10, 1);
    const auto other = PatternImage(12, 2);
    const auto eeprom = PatternImage(8, 3);
    struct Case {
        const char* name;
        bool browseFlash;
        const char* typedFlash;  // nullptr: leave the field as Browse left it
        bool browseEeprom;
        std::vector<std::string> errors;
        std::vector<std::uint8_t> received;
    } const cases[] = {
        {"typed, never browsed", false, "other.bin", false, {"Flash file error!"}, Bytes("bivq")},
        {"browsed, then cleared", true, "", true, {}, Concat({Bytes("biv"), EepromWrite(eeprom), Bytes("q")})},
        {"browsed, then typed over", true, "other.bin", false, {}, Concat({Bytes("biv"), FlashWrite(browsed), Bytes("q")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        user.boxes.clear();
        const std::string otherPath = Image("other.bin", other);
        if (c.browseFlash) BrowseFlash(Image("browsed.bin", browsed));
        if (c.typedFlash) form->Edit_flash->setText(*c.typedFlash ? QString::fromStdString(otherPath) : QString());
        if (c.browseEeprom) BrowseEeprom(Image("eeprom.bin", eeprom));
        StartSim();
        form->Button_start->click();

        EXPECT_EQ(user.BoxTexts(), c.errors);
        EXPECT_EQ(Received(), c.received);
    }
}

TEST_F(UiWindow, StartDuringARunsErrorBoxStartsNoSecondRun)
{
    form->Edit_flash->setText("typed.bin");  // never browsed: the run stops on an error box
    StartSim();
    bool clicked = false;
    user.whileBoxOpen = [this, &clicked](QMessageBox&) {
        if (std::exchange(clicked, true)) return;
        QTimer::singleShot(0, form->Button_start, [this] { form->Button_start->click(); });
    };
    form->Button_start->click();
    user.whileBoxOpen = nullptr;

    // A second run would have found the port taken, or talked to the device.
    ASSERT_EQ(user.BoxTexts(), std::vector<std::string>{"Flash file error!"});
    EXPECT_EQ(Received(), Bytes("bivq"));
    EXPECT_FALSE(RunUnderWay);

    // And Start works again once the run is over.
    StartSim();
    form->Edit_flash->clear();
    form->Button_start->click();
    EXPECT_EQ(user.BoxTexts().back(), "Specify flash and/or EEPROM file");
}

// The run keeps the window painted, but what the user does to it meanwhile
// is dropped: neither taken during the run nor replayed after it.
TEST_F(UiWindow, InputDuringARunIsDropped)
{
    const auto image = PatternImage(300);
    BrowseFlash(Image("flash.bin", image));
    StartSim();
    bool duringRun = false;
    QTimer::singleShot(0, form.get(), [&] {  // runs at the run's first status change
        duringRun = RunUnderWay;
        QTest::keyClicks(form->Edit_EEPROM, "typed.eep");
        QTest::mouseClick(form->CheckBox_verify, Qt::LeftButton);
        QTest::mouseClick(form->Button_start, Qt::LeftButton);
    });
    form->Button_start->click();

    EXPECT_TRUE(duringRun);
    EXPECT_EQ(Text(form->Edit_EEPROM->text()), "");
    EXPECT_FALSE(form->CheckBox_verify->isChecked());
    EXPECT_TRUE(user.boxes.empty());
    EXPECT_EQ(Received(), Concat({Bytes("biv"), FlashWrite(image), Bytes("q")}));

    // Once the run is over the window answers again.
    QTest::mouseClick(form->CheckBox_verify, Qt::LeftButton);
    EXPECT_TRUE(form->CheckBox_verify->isChecked());
}

TEST(UiApplication, ShowsAnExceptionEscapingAHandler)
{
    struct Thrower : QObject {
        std::function<void()> toThrow;
        bool event(QEvent*) override
        {
            toThrow();
            return true;
        }
    };
    struct Case {
        const char* name;
        std::function<void()> toThrow;
        const char* shown;
    } const cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"anything else", [] { throw 42; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModalUser user;
        Thrower thrower;
        thrower.toThrow = c.toThrow;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&thrower, &event);
        ASSERT_EQ(user.boxes.size(), 1u);
        EXPECT_EQ(Text(user.boxes[0].caption), "Quillmar");
        EXPECT_EQ(Text(user.boxes[0].text), c.shown);
        EXPECT_TRUE(user.boxes[0].onlyOk);
    }
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
