// SPDX-License-Identifier: MIT
// The window under Qt's offscreen platform: its layout, the Browse dialog,
// and Start through the real serial link against the simulated device.
#include "board/Job.h"
#include "run/Sha256.h"
#include "support/FormLayout.h"
#include "support/PortFixtures.h"
#include "support/SimDevice.h"
#include "support/TempFiles.h"
#include "support/WindowTesting.h"
#include "ui/main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <utility>

using namespace quillmar;
using namespace quillmar::test;

namespace {

class UiWindow : public WindowFixture {};

std::vector<std::uint8_t> FlashWrite(const std::vector<std::uint8_t>& image)
{
    return Concat(
        {Bytes("ewf"), {static_cast<std::uint8_t>(image.size() >> 8), static_cast<std::uint8_t>(image.size())}, image});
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
    const std::vector<std::string> headers = {"Label_setup", "Label_file", "Label_options", "Label_start"};

    EXPECT_EQ(Text(form->windowTitle()), "Quillmar");
    EXPECT_EQ(form->size(), QSize(162, 342));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    const QFontInfo font(form->font());
    EXPECT_EQ(font.pixelSize(), 11);
    const bool hasTahoma = QFontDatabase::families().contains("Tahoma");
    EXPECT_EQ(
        font.family(),
        hasTahoma ? QString("Tahoma") : QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());

    const QImage shown = form->grab().toImage();
    std::map<int, std::string> byTab;
    for (const LayoutRow& r : FormLayout) {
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
            // As painted: maroon ground, and white text somewhere in the
            // middle (its thin stems blend with the ground, so near white).
            EXPECT_EQ(shown.pixelColor(r.left + 2, r.top + 2), QColor(0x80, 0x00, 0x00));
            bool white = false;
            for (int x = r.left + 40; x < r.left + 105; ++x) {
                for (int y = r.top + 4; y < r.top + 13; ++y) {
                    const QColor c = shown.pixelColor(x, y);
                    white = white || (c.red() >= 0xE0 && c.green() >= 0xB0 && c.blue() >= 0xB0);
                }
            }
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
    EXPECT_NE(form->findChild<QFileDialog*>("OpenDialog_EEPROM"), nullptr);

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
    // The type entry shows the filter's own text, its patterns not repeated.
    EXPECT_EQ(user.dialogTypeShown, (std::vector<QString>{"*.bin, *.hex", "*.bin, *.eep", "*.bin, *.hex"}));
    // Each opening offers that memory's own last file, never the other's.
    EXPECT_EQ(user.dialogOpenedWith, (std::vector<QString>{"", "", "firmware.hex"}));
    // A dialog of each memory's own: the flash's twice, the EEPROM's once.
    EXPECT_EQ(form->findChildren<QFileDialog*>().size(), 2);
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
        // Refused before the port opens: the board is not even greeted.
        {"typed, never browsed", false, "other.bin", false, {"Flash file error!"}, {}},
        {"browsed, then cleared", true, "", true, {}, Concat({Bytes("biv"), EepromWrite(eeprom), Bytes("q")})},
        {"browsed, then typed over",
         true,
         "other.bin",
         false,
         {},
         Concat({Bytes("biv"), FlashWrite(browsed), Bytes("q")})},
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
    bool clicked = false, busyOverBox = true;
    user.whileBoxOpen = [this, &clicked, &busyOverBox](QMessageBox&) {
        busyOverBox = QApplication::overrideCursor() != nullptr;
        if (std::exchange(clicked, true)) return;
        QTimer::singleShot(0, form->Button_start, [this] { form->Button_start->click(); });
    };
    form->Button_start->click();
    user.whileBoxOpen = nullptr;

    // A second run would have shown a second box, or talked to the device.
    ASSERT_EQ(user.BoxTexts(), std::vector<std::string>{"Flash file error!"});
    EXPECT_FALSE(busyOverBox);  // the box waits for the user
    EXPECT_TRUE(Received().empty());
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
    bool duringRun = false, busy = false;
    QTimer::singleShot(0, form.get(), [&] {  // runs once the run is under way
        duringRun = RunUnderWay;
        busy = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        QTest::keyClicks(form->Edit_EEPROM, "typed.eep");
        QTest::mouseClick(form->CheckBox_verify, Qt::LeftButton);
        QTest::mouseClick(form->Button_start, Qt::LeftButton);
    });
    form->Button_start->click();

    EXPECT_TRUE(duringRun);
    EXPECT_TRUE(busy);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(Text(form->Edit_EEPROM->text()), "");
    EXPECT_FALSE(form->CheckBox_verify->isChecked());
    EXPECT_TRUE(user.boxes.empty());
    EXPECT_EQ(Received(), Concat({Bytes("biv"), FlashWrite(image), Bytes("q")}));

    // Once the run is over the window answers again.
    QTest::mouseClick(form->CheckBox_verify, Qt::LeftButton);
    EXPECT_TRUE(form->CheckBox_verify->isChecked());
}

// Every text shows whole in the size the layout gives it: the font has the
// metrics the layout was drawn for.
TEST_F(UiWindow, EveryTextFitsItsControl)
{
    // Wine's Tahoma, where the system has no Tahoma of its own (scripts/setup.sh installs it).
    if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, "wine/fonts/tahoma.ttf").isEmpty()) {
        EXPECT_EQ(Text(QFontInfo(form->font()).family()), "Tahoma");
    }
    int texts = 0;
    for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
        SCOPED_TRACE(Text(w->objectName()));
        ++texts;
        EXPECT_LE(w->sizeHint().height(), w->height());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Tahoma's advances are fractional here ("EEPROM:" is 45.33 px
            // in 45), which the hint rounds up: what must fit is the ink.
            EXPECT_LE(QFontMetricsF(label->font()).tightBoundingRect(label->text()).right(), w->width());
        } else {
            EXPECT_LE(w->sizeHint().width(), w->width());
        }
    }
    EXPECT_EQ(texts, 12);  // 8 labels, 3 buttons, the check box: none skipped
}

// The wheel, the arrow keys and the open list go on from the item the box
// shows, whether set at start-up or typed.
TEST_F(UiWindow, ComboBoxesStepFromTheItemTheyShow)
{
    const auto wheelDown = [](QComboBox* combo) {
        QWheelEvent wheel(QPointF(10, 10), combo->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &wheel);
    };
    const auto key = [](Qt::Key k) { return [k](QComboBox* combo) { QTest::keyClick(combo, k); }; };
    struct Case {
        const char* name;
        bool portBox;
        const char* typed;  // nullptr: the start-up text
        std::function<void(QComboBox*)> step;
        const char* after;
    } const cases[] = {
        {"baud at start-up, wheel", false, nullptr, wheelDown, "38400"},
        {"baud at start-up, Down", false, nullptr, key(Qt::Key_Down), "38400"},
        {"baud typed, Up", false, "2400", key(Qt::Key_Up), "1200"},
        {"baud typed, PageDown", false, "57600", key(Qt::Key_PageDown), "115200"},
        {"port typed, Down", true, "COM3", key(Qt::Key_Down), "COM4"},
        {"port typed, wheel", true, "COM5", wheelDown, "COM6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        QComboBox* combo = c.portBox ? static_cast<QComboBox*>(form->ComboBox_COM) : form->ComboBox_baud;
        if (c.typed) {
            combo->lineEdit()->selectAll();
            QTest::keyClicks(combo, c.typed);
            ASSERT_EQ(Text(combo->currentText()), c.typed);
        }
        // The open list marks the item shown.
        combo->showPopup();
        EXPECT_EQ(Text(combo->view()->currentIndex().data().toString()), Text(combo->currentText()));
        combo->hidePopup();
        c.step(combo);
        EXPECT_EQ(Text(combo->currentText()), c.after);
    }
}

// As the platform delivers a drag and drop: to the window, which finds the
// control under the point. Whether the drop was taken.
bool DropOn(QWidget* form, QWidget* control, const QMimeData& data)
{
    QWindow* window = form->windowHandle();
    const QPoint at = control->mapTo(form, control->rect().center());
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(window, &leave);
        return false;
    }
    QDropEvent drop(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

// A file dropped on a memory's row is chosen as its Browse would choose it;
// anything else dropped anywhere is refused and changes nothing.
TEST_F(UiWindow, ADroppedFileCountsAsBrowsingIt)
{
    const std::string image = Image("new.bin", {1, 2});
    const std::string other = Image("other.bin", {3});
    const auto urls = [](std::vector<std::string> paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const std::string& p : paths) list << QUrl::fromUserInput(QString::fromStdString(p));
        data->setUrls(list);
        return data;
    };
    const auto text = [](const char* t) {
        auto data = std::make_unique<QMimeData>();
        data->setText(t);
        return data;
    };
    enum Target {
        None,
        Flash,
        Eeprom
    };
    struct Case {
        const char* name;
        const char* control;
        std::unique_ptr<QMimeData> data;
        Target recorded;
    } cases[] = {
        {"file on the flash field", "Edit_flash", urls({image}), Flash},
        {"file on the flash label", "Label_flash", urls({image}), Flash},
        {"file on the EEPROM field", "Edit_EEPROM", urls({image}), Eeprom},
        {"file on the EEPROM Browse button", "Button_browse_EEPROM", urls({image}), Eeprom},
        {"two files", "Edit_flash", urls({image, other}), None},
        {"text", "Edit_flash", text("old.bin"), None},
        {"a remote file", "Edit_flash", urls({"https://example.com/new.bin"}), None},
        {"a directory", "Edit_flash", urls({files.Path().string()}), None},
        {"a file that is not there", "Edit_EEPROM", urls({files / "gone.bin"}), None},
        {"file on the port box", "ComboBox_COM", urls({image}), None},
        {"file on a header", "Label_setup", urls({image}), None},
        {"file on Start", "Button_start", urls({image}), None},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FlashFileName = EepromFileName = other;
        form->Edit_flash->setText("old.bin");
        form->Edit_EEPROM->setText("old.eep");
        QWidget* target = form->findChild<QWidget*>(c.control);
        ASSERT_NE(target, nullptr);

        const bool dropped = DropOn(form.get(), target, *c.data);

        EXPECT_EQ(dropped, c.recorded != None);
        EXPECT_EQ(FlashFileName, c.recorded == Flash ? image : other);
        EXPECT_EQ(Text(form->Edit_flash->text()), c.recorded == Flash ? image : "old.bin");
        EXPECT_EQ(EepromFileName, c.recorded == Eeprom ? image : other);
        EXPECT_EQ(Text(form->Edit_EEPROM->text()), c.recorded == Eeprom ? image : "old.eep");
        EXPECT_EQ(Text(form->ComboBox_COM->currentText()), "COM1");
    }
}

// "Open with": the file the program is started with is chosen as a Browse
// would choose it, for the memory its name says; a name that is no file
// changes nothing.
TEST_F(UiWindow, AFileItIsStartedWithCountsAsBrowsingIt)
{
    enum Target {
        None,
        Flash,
        Eeprom
    };
    const struct Case {
        const char* name;
        Target recorded;
    } cases[] = {
        {"firmware.hex", Flash}, {"FIRMWARE.HEX", Flash},  {"raw.bin", Flash},
        {"raw", Flash},          {"settings.eep", Eeprom}, {"SETTINGS.EEP", Eeprom},
        {"eep", Flash},          {"gone.hex", None},       {"a directory.eep", None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string path = files / c.name;
        if (c.recorded != None) Image(c.name, {1, 2});
        if (std::string(c.name) == "a directory.eep") std::filesystem::create_directory(path);
        form->OpenFile(QString::fromStdString(path));
        EXPECT_EQ(FlashFileName, c.recorded == Flash ? path : "");
        EXPECT_EQ(Text(form->Edit_flash->text()), c.recorded == Flash ? path : "");
        EXPECT_EQ(EepromFileName, c.recorded == Eeprom ? path : "");
        EXPECT_EQ(Text(form->Edit_EEPROM->text()), c.recorded == Eeprom ? path : "");
    }
}

std::vector<PortInfo> ports;  // what PresentPorts reports in the test below

TEST_F(UiWindow, PortListIsReadAgainEachTimeItOpens)
{
    struct Restore {
        ~Restore() { PresentPorts = ListSerialPorts; }
    } restore;
    PresentPorts = [] { return ports; };
    ports.clear();
    TearDown();
    SetUp();
    QComboBox* combo = form->ComboBox_COM;
    const auto listed = [combo] {
        QStringList items;
        for (int k = 0; k < combo->count(); ++k) items << combo->itemText(k);
        return items;
    };
    const auto openList = [combo] {  // from the keyboard, as a click on the arrow does
        QTest::keyClick(combo, Qt::Key_F4);
        EXPECT_TRUE(combo->view()->isVisible());
        combo->hidePopup();
    };
    const QStringList com = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"};
    ASSERT_EQ(listed(), com);
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo, "/dev/ttyUSB7");

    // Plugged in after start-up.
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    ports = {FtdiAdapter("/dev/ttyUSB0", {byId})};
    openList();
    EXPECT_EQ(listed(), com + QStringList({"/dev/ttyUSB0", QString::fromStdString(byId)}));
    EXPECT_TRUE(combo->itemData(6, Qt::ToolTipRole).toString().contains("FTDI"));
    EXPECT_EQ(Text(combo->currentText()), "/dev/ttyUSB7");  // the typed text stays

    // Pulled out again.
    ports.clear();
    openList();
    EXPECT_EQ(listed(), com);
    EXPECT_EQ(Text(combo->currentText()), "/dev/ttyUSB7");
}

// Nothing is saved: not even Qt's file dialog's history, which it writes
// when it goes.
TEST_F(UiWindow, FileDialogSavesNothing)
{
    const std::string flash = Image("firmware.bin", {1});
    BrowseFlash(flash);
    ASSERT_EQ(FlashFileName, flash);
    form.reset();

    const QString home = qEnvironmentVariable("HOME");
    ASSERT_TRUE(home.startsWith(QDir::tempPath()));  // the tests' own, never the user's
    QStringList written;
    for (QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        if (file.contains("QtProject")) written << file;
    }
    EXPECT_EQ(written, QStringList());
}

// A job's file written as job make writes it: `settings` over the job's
// own fields, the images pinned by their bytes' hashes.
std::string WriteJob(const TempDir& files, const std::string& name, const std::vector<std::uint8_t>& flash,
                     const std::vector<std::uint8_t>& eeprom, RunRequest settings)
{
    PerMemory<std::optional<JobImage>> images;
    images[Memory::Flash] = JobImage{"fw.bin", Sha256Hex(flash)};
    images[Memory::Eeprom] = JobImage{"settings.bin", Sha256Hex(eeprom)};
    WriteFile(files / "fw.bin", flash);
    WriteFile(files / "settings.bin", eeprom);
    const std::string file = files / (name + ".qjob");
    std::ofstream(file) << JobText(JobToJson(name, images, settings));
    return file;
}

// A file dragged from the desktop and dropped on a control.
bool DropOn(QWidget* form, QWidget* control, const std::string& path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    return DropOn(form, control, data);
}

// A job opened in the window holds what it pins, leaves the port to the
// user, and runs with its own settings; an image changed since it was made
// is the file's error, and nothing is sent.
TEST_F(UiWindow, AJobPinsItsControlsAndRunsWithItsSettings)
{
    const auto flash = PatternImage(700, 4);
    const auto eeprom = PatternImage(30, 5);
    RunRequest settings;
    settings.baud = 57600;
    settings.verify = true;
    const std::string job = WriteJob(files, "sensor rev C", flash, eeprom, settings);
    StartSim();
    ASSERT_TRUE(form->OpenJob(QString::fromStdString(job)));
    EXPECT_EQ(Text(form->windowTitle()), "Quillmar - sensor rev C");
    EXPECT_EQ(Text(form->Edit_flash->text()), files / "fw.bin");
    EXPECT_EQ(Text(form->Edit_EEPROM->text()), files / "settings.bin");
    EXPECT_EQ(Text(form->ComboBox_baud->currentText()), "57600");
    EXPECT_TRUE(form->CheckBox_verify->isChecked());
    for (QWidget* pinned :
         std::initializer_list<QWidget*>{form->ComboBox_baud, form->Edit_flash, form->Button_browse_flash,
                                         form->Edit_EEPROM, form->Button_browse_EEPROM, form->CheckBox_verify})
        EXPECT_FALSE(pinned->isEnabled()) << Text(pinned->objectName());
    EXPECT_TRUE(form->ComboBox_COM->isEnabled());
    EXPECT_TRUE(form->Button_start->isEnabled());
    // An image dropped on a pinned row is not taken.
    EXPECT_FALSE(DropOn(form.get(), form->Edit_flash, Image("other.bin", {1, 2, 3})));
    EXPECT_EQ(Text(form->Edit_flash->text()), files / "fw.bin");

    form->Button_start->click();
    EXPECT_TRUE(user.boxes.empty()) << user.BoxTexts().front();
    EXPECT_EQ(Text(form->StatusBar->currentMessage()), "EEPORM veryfing... 100%");
    EXPECT_EQ(Received(), Concat({Bytes("biv"), FlashWrite(flash), Bytes("rf"), EepromWrite(eeprom), Bytes("req")}));
    EXPECT_EQ(sim->LineSettings(), std::vector<std::string>{"57600 8N1"});

    auto tampered = flash;
    tampered[600] ^= 0x04;
    WriteFile(files / "fw.bin", tampered);
    StartSim();
    form->Button_start->click();
    EXPECT_EQ(user.BoxTexts(), std::vector<std::string>{"Flash file error!"});
    EXPECT_TRUE(Received().empty());
}

// The job's reset, retries and time-out are the run's: a silent board is
// greeted twice and given up on at the job's time-out, not the default.
TEST_F(UiWindow, AJobsRetriesAndTimeOutAreTheRuns)
{
    RunRequest settings;
    settings.reset = "none";
    settings.retries = 1;
    settings.timeoutMs = 200;
    const std::string job = WriteJob(files, "quick", PatternImage(10), PatternImage(10), settings);
    StartSim({"--silent"});
    ASSERT_TRUE(form->OpenJob(QString::fromStdString(job)));
    QElapsedTimer clock;
    clock.start();
    form->Button_start->click();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(user.BoxTexts(), std::vector<std::string>{"Device not responding!"});
    const auto got = Received();
    EXPECT_EQ(std::count(got.begin(), got.end(), 'b'), 2);
}

// A job's file dropped anywhere on the window opens it; one the window
// cannot run is refused with why, and the window stays as it was.
TEST_F(UiWindow, AJobDroppedOpensAndOneItCannotRunIsRefused)
{
    RunRequest numbered;
    numbered.serialStart = "1000";
    const std::string serial = WriteJob(files, "numbered", PatternImage(10), PatternImage(10), numbered);
    const std::string newer = files / "newer.qjob";
    std::ofstream(newer) << R"({"quillmar_job": 2, "name": "next", "flash": {"path": "fw.bin"}})";
    for (const std::string& refused : {serial, newer}) {
        SCOPED_TRACE(refused);
        user.boxes.clear();
        EXPECT_TRUE(DropOn(form.get(), form->Label_setup, refused));
        EXPECT_EQ(Text(form->windowTitle()), "Quillmar");
        EXPECT_TRUE(form->Button_browse_flash->isEnabled());
        ASSERT_EQ(user.boxes.size(), 1u);
        EXPECT_EQ(Text(user.boxes[0].caption), "Error");
    }
    EXPECT_EQ(Text(user.boxes[0].text), newer + ": quillmar_job: this job is version 2, made by a newer Quillmar; "
                                                "this one reads version 1");
    user.boxes.clear();
    EXPECT_TRUE(DropOn(form.get(), form->Label_setup, serial));
    EXPECT_EQ(user.BoxTexts(),
              std::vector<std::string>{serial
                                       + ": the job gives each unit a serial number, which "
                                         "needs records, and the window keeps none; run it "
                                         "with quillmar-cli --job and --records"});

    const std::string plain = WriteJob(files, "plain", PatternImage(10), PatternImage(10), {});
    EXPECT_TRUE(DropOn(form.get(), form->ComboBox_COM, plain));
    EXPECT_EQ(Text(form->windowTitle()), "Quillmar - plain");
    EXPECT_FALSE(form->Button_browse_flash->isEnabled());

    // Started with a job's file ("Open with", quillmar FILE.qjob), the window opens the job;
    // an image given then does not take a pinned row.
    TearDown();
    SetUp();
    form->OpenFile(QString::fromStdString(plain));
    EXPECT_EQ(Text(form->windowTitle()), "Quillmar - plain");
    form->OpenFile(QString::fromStdString(Image("other.hex", {1})));
    EXPECT_EQ(Text(form->Edit_flash->text()), files / "fw.bin");
    EXPECT_EQ(FlashFileName, "");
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
    return RunWindowTests(argc, argv);
}
