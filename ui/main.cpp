// SPDX-License-Identifier: MIT
#include "main.h"

#include "FileFilter.h"
#include "PortItems.h"
#include "WindowFeedback.h"
#include "run/RunDriver.h"
#include "serial/PortDiscovery.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

namespace quillmar {

TForm_main* Form_main = nullptr;
std::string FlashFileName;
std::string EepromFileName;
bool RunUnderWay = false;

namespace {

constexpr const char* FlashFilter = "*.bin, *.hex | *.bin; *.hex";
constexpr const char* EepromFilter = "*.bin, *.eep | *.bin; *.eep";

// 8 points at 96 pixels per inch, fixed in pixels like the layout. Without
// Tahoma the platform's sans stands in, narrowed where it runs wider, so
// the labels' fixed widths still hold their texts.
QFont FormFont()
{
    const QString tahoma = QStringLiteral("Tahoma");
    const bool hasTahoma = QFontDatabase::families().contains(tahoma);
    QFont font = hasTahoma ? QFont(tahoma) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(11);
    if (!hasTahoma) {
        // Tahoma's advance for these labels at this size.
        constexpr int TahomaWidth = 50 + 54 + 29 + 45;
        const QFontMetrics metrics(font);
        int width = 0;
        for (const char* text : {"COM Port:", "Baud Rate:", "Flash:", "EEPROM:"})
            width += metrics.horizontalAdvance(QString::fromLatin1(text));
        if (width > TahomaWidth) font.setStretch(100 * TahomaWidth / width);
    }
    return font;
}

template <typename W>
W* Place(QWidget* form, const char* name, int left, int top, int width, int height)
{
    W* w = new W(form);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* Label(QWidget* form, const char* name, int left, int top, int width, int height, const char* text)
{
    QLabel* label = Place<QLabel>(form, name, left, top, width, height);
    label->setText(QString::fromLatin1(text));
    return label;
}

// The section headers: bold white on maroon, centred both ways.
QLabel* Header(QWidget* form, const char* name, int left, int top, const char* text)
{
    QLabel* label = Label(form, name, left, top, 145, 17, text);
    label->setAlignment(Qt::AlignCenter);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, QColor(0x80, 0x00, 0x00));
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setBackgroundRole(QPalette::Window);
    label->setForegroundRole(QPalette::WindowText);
    label->setAutoFillBackground(true);
    return label;
}

QComboBox* ComboBox(QWidget* form, const char* name, int left, int top, const QStringList& items, const char* text)
{
    QComboBox* combo = Place<QComboBox>(form, name, left, top, 89, 21);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);  // a typed name is used, not collected
    combo->addItems(items);
    combo->setCurrentText(QString::fromLatin1(text));
    return combo;
}

QPushButton* Button(QWidget* form, const char* name, int left, int top, const char* text)
{
    QPushButton* button = Place<QPushButton>(form, name, left, top, 146, 25);
    button->setText(QString::fromLatin1(text));
    button->setAutoDefault(false);
    return button;
}

void AddPorts(QComboBox* combo)
{
    for (const PortItem& item : PortItems(ListSerialPorts())) {
        combo->addItem(item.text);
        combo->setItemData(combo->count() - 1, item.toolTip, Qt::ToolTipRole);
    }
    // Device paths are longer than the box; let the list show them whole.
    combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0) + 8);
}

std::string Local(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

}  // namespace

TForm_main::TForm_main(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form_main"));
    setWindowTitle(QStringLiteral("Quillmar"));
    setFont(FormFont());
    QPalette face = palette();  // the window is button-face coloured
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);
    setFixedSize(162, 342);
    move(0, 0);

    Label_setup = Header(this, "Label_setup", 8, 8, "Setup");
    Label_COM = Label(this, "Label_COM", 8, 34, 50, 13, "COM Port:");
    ComboBox_COM = ComboBox(this, "ComboBox_COM", 64, 31, {}, "");
    AddPorts(ComboBox_COM);
    ComboBox_COM->setCurrentText(QStringLiteral("COM1"));
    Label_baud = Label(this, "Label_baud", 8, 61, 54, 13, "Baud Rate:");
    ComboBox_baud = ComboBox(this, "ComboBox_baud", 64, 58,
                             {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, "19200");

    Label_file = Header(this, "Label_file", 8, 85, "Files");
    Label_flash = Label(this, "Label_flash", 8, 111, 29, 13, "Flash:");
    Edit_flash = Place<QLineEdit>(this, "Edit_flash", 56, 108, 98, 21);
    Button_browse_flash = Button(this, "Button_browse_flash", 8, 135, "Browse...");
    Label_EEPROM = Label(this, "Label_EEPROM", 8, 169, 45, 13, "EEPROM:");
    Edit_EEPROM = Place<QLineEdit>(this, "Edit_EEPROM", 56, 166, 98, 21);
    Button_browse_EEPROM = Button(this, "Button_browse_EEPROM", 8, 193, "Browse...");

    Label_options = Header(this, "Label_options", 9, 224, "Options");
    CheckBox_verify = Place<QCheckBox>(this, "CheckBox_verify", 8, 247, 145, 17);
    CheckBox_verify->setText(QStringLiteral("Verify after programming"));
    CheckBox_verify->setChecked(false);

    Label_start = Header(this, "Label_start", 8, 270, "Start");
    Button_start = Button(this, "Button_start", 8, 293, "Start");

    StatusBar = Place<QStatusBar>(this, "StatusBar", 0, 323, 162, 19);
    StatusBar->setSizeGripEnabled(false);
    StatusBar->showMessage(QStringLiteral("Hello..."));

    OpenDialog_file = new QFileDialog(this);
    OpenDialog_file->setObjectName(QStringLiteral("OpenDialog_file"));
    OpenDialog_file->setFileMode(QFileDialog::ExistingFile);
    OpenDialog_file->setAcceptMode(QFileDialog::AcceptOpen);

    // The flash controls and Start come before the EEPROM ones: most runs
    // program the flash only.
    QWidget* const tabOrder[] = {ComboBox_COM, ComboBox_baud,   Edit_flash,  Button_browse_flash,
                                 CheckBox_verify, Button_start, Edit_EEPROM, Button_browse_EEPROM};
    for (std::size_t k = 1; k < std::size(tabOrder); ++k) setTabOrder(tabOrder[k - 1], tabOrder[k]);

    connect(Button_browse_flash, &QPushButton::clicked, this, [this] { Button_browse_flashClick(); });
    connect(Button_browse_EEPROM, &QPushButton::clicked, this, [this] { Button_browse_EEPROMClick(); });
    connect(Button_start, &QPushButton::clicked, this, [this] { Button_startClick(); });
}

bool TForm_main::Browse(const char* filter, std::string& fileName, QLineEdit* field)
{
    const QStringList filters = NameFiltersFor(filter);
    OpenDialog_file->setNameFilters(filters);
    OpenDialog_file->selectNameFilter(filters.value(0));
    // The shared dialog would offer the other memory's file, and a quick
    // Open would record it for this one: start from this memory's own.
    if (!fileName.empty()) {
        OpenDialog_file->selectFile(QString::fromLocal8Bit(fileName));
    } else if (auto* name = OpenDialog_file->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        name->clear();
    }
    if (OpenDialog_file->exec() != QDialog::Accepted) return false;
    const QStringList chosen = OpenDialog_file->selectedFiles();
    if (chosen.isEmpty()) return false;
    fileName = Local(chosen.front());
    field->setText(chosen.front());
    return true;
}

void TForm_main::Button_browse_flashClick()
{
    Browse(FlashFilter, FlashFileName, Edit_flash);
}

void TForm_main::Button_browse_EEPROMClick()
{
    Browse(EepromFilter, EepromFileName, Edit_EEPROM);
}

void TForm_main::Button_startClick()
{
    if (RunUnderWay) return;
    struct Guard {
        Guard() { RunUnderWay = true; }
        ~Guard() { RunUnderWay = false; }
    } guard;

    RunInputs inputs;
    inputs.portName = Local(ComboBox_COM->currentText());
    inputs.baudText = Local(ComboBox_baud->currentText());
    inputs.flashText = Local(Edit_flash->text());
    inputs.eepromText = Local(Edit_EEPROM->text());
    inputs.flashFileName = FlashFileName;
    inputs.eepromFileName = EepromFileName;
    inputs.verify = CheckBox_verify->isChecked();

    WindowFeedback feedback(this, StatusBar);
    RunProgramming(inputs, feedback);
}

void TForm_main::closeEvent(QCloseEvent* event)
{
    // A run cannot be abandoned halfway: the device would be left mid-write.
    if (RunUnderWay) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace quillmar
