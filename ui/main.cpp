// SPDX-License-Identifier: MIT
// The window: its pixel layout and font, file browsing and drops, the port list, Start's run.
#include "main.h"

#include "ComboBox.h"
#include "FileFilter.h"
#include "PortItems.h"
#include "WindowFeedback.h"
#include "board/Job.h"
#include "ports/PortDiscovery.h"
#include "run/RunDriver.h"
#include "run/RunInputs.h"
#include "serial/BaudRates.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace quillmar {

TForm_main* Form_main = nullptr;
std::string FlashFileName;
std::string EepromFileName;
bool RunUnderWay = false;
std::vector<PortInfo> (*PresentPorts)() = ListSerialPorts;

namespace {

constexpr const char* FlashFilter = "*.bin, *.hex | *.bin; *.hex";
constexpr const char* EepromFilter = "*.bin, *.eep | *.bin; *.eep";

// Wine's Tahoma, which has Tahoma's metrics, for a system without one.
// Debian's fonts-wine keeps it outside the fonts the system lists.
bool LoadWineTahoma()
{
    for (const char* file : {"wine/fonts/tahoma.ttf", "wine/fonts/tahomabd.ttf"}) {
        const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QString::fromLatin1(file));
        if (!path.isEmpty()) QFontDatabase::addApplicationFont(path);
    }
    return QFontDatabase::families().contains(QStringLiteral("Tahoma"));
}

// Tahoma at 8 points at 96 pixels per inch, fixed in pixels like the
// layout, whose widths were drawn for its metrics. Where no Tahoma is to
// be had, the platform's sans stands in, narrowed where it runs wider so
// the fixed widths still hold their texts.
QFont FormFont()
{
    const QString tahoma = QStringLiteral("Tahoma");
    const bool hasTahoma = QFontDatabase::families().contains(tahoma) || LoadWineTahoma();
    QFont font = hasTahoma ? QFont(tahoma) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(11);
    // The widths are the font's own advances. Hinted to whole pixels, as
    // Windows' GDI hints Wine's Tahoma, "Verify after programming" takes
    // 131 px instead of 121 and "Baud Rate:" 59 instead of 54; without
    // horizontal hinting Windows draws through DirectWrite, at the advances
    // FreeType gives on Linux.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    if (!hasTahoma) {
        // Tahoma's advance for each text at this size.
        const struct {
            const char* text;
            int tahomaWidth;
        } texts[] = {
            {"COM Port:", 50}, {"Baud Rate:", 54}, {"Flash:", 29}, {"EEPROM:", 45}, {"Verify after programming", 121}};
        const QFontMetrics metrics(font);
        int stretch = 100;
        for (const auto& t : texts)
            stretch = std::min(stretch, 100 * t.tahomaWidth / metrics.horizontalAdvance(QString::fromLatin1(t.text)));
        if (stretch < 100) font.setStretch(stretch);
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

TComboBox* ComboBox(QWidget* form, const char* name, int left, int top, const QStringList& items)
{
    TComboBox* combo = Place<TComboBox>(form, name, left, top, 89, 21);
    combo->lineEdit()->setAcceptDrops(false);  // the window takes drops
    combo->addItems(items);
    return combo;
}

// Shows the item, or a name not in the list, as if picked or typed.
void SetText(QComboBox* combo, const QString& text)
{
    const int item = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (item >= 0) combo->setCurrentIndex(item);
    combo->setCurrentText(text);
}

QLineEdit* Edit(QWidget* form, const char* name, int left, int top)
{
    QLineEdit* edit = Place<QLineEdit>(form, name, left, top, 98, 21);
    // A drop would insert the file's URI into the text, and leave the
    // recorded path as it was: the window takes it as a Browse instead.
    edit->setAcceptDrops(false);
    return edit;
}

QPushButton* Button(QWidget* form, const char* name, int left, int top, const char* text)
{
    QPushButton* button = Place<QPushButton>(form, name, left, top, 146, 25);
    button->setText(QString::fromLatin1(text));
    button->setAutoDefault(false);
    return button;
}

// The rates of the run's table that the window lists.
QStringList ListedRates()
{
    QStringList rates;
    for (const OfferedRate& offered : OfferedRates)
        if (offered.listed) rates << QString::number(offered.rate);
    return rates;
}

std::string Local(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

// The one existing file, not a directory, that a drag brings; else empty.
QString DroppedFile(const QMimeData* data)
{
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
    const QFileInfo file(urls.front().toLocalFile());
    return file.exists() && !file.isDir() ? file.absoluteFilePath() : QString();
}

// Selects a line edit's whole text the first time its window takes the
// keyboard while this lives; not when a list of completions hands the
// keyboard back to it mid-typing.
class SelectWhenActive : public QObject {
public:
    explicit SelectWhenActive(QLineEdit* edit) : edit_(edit)
    {
        if (edit_) edit_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (!done_ && event->type() == QEvent::FocusIn
            && static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) {
            done_ = true;
            edit_->selectAll();
        }
        return false;
    }

private:
    QLineEdit* edit_;
    bool done_ = false;
};

// Qt's own dialog opens what its list has selected, and a path typed or
// pasted while the list is still being read in can leave selected, beside
// the file, a folder it passed through: Enter then opened that folder and
// emptied the field. The name field decides: a file the list selected
// under that name, or the file the name is as a path (full, or in the
// folder shown). Anything else is the dialog's (a folder to go into, a
// name that is no file).
class TypedNameDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        typed_.clear();
        const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString text = name ? name->text() : QString();
        if (!text.isEmpty()) {
            QStringList meant;
            for (const QString& selected : selectedFiles())
                if (selected == text || QFileInfo(selected).fileName() == text) meant << selected;
            meant << QDir(directory()).filePath(text);
            for (const QString& path : meant) {
                const QFileInfo file(path);
                if (!file.isFile()) continue;
                typed_ = file.absoluteFilePath();
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }

    // What the user chose once the dialog was accepted.
    QString Chosen() const { return !typed_.isEmpty() ? typed_ : selectedFiles().value(0); }

private:
    QString typed_;
};

// A memory's own open dialog, with its filter for good.
QFileDialog* OpenDialog(QWidget* form, const char* name, const char* filter)
{
    auto* dialog = new TypedNameDialog(form);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // The type entry shows the filter's own text, not its patterns again.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilters(NameFiltersFor(filter));
    return dialog;
}

}  // namespace

bool IsJobFile(const QString& path)
{
    return path.endsWith(QString::fromLatin1(JobExtension), Qt::CaseInsensitive);
}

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
    ComboBox_COM = ComboBox(this, "ComboBox_COM", 64, 31, {});
    FillPortList();
    SetText(ComboBox_COM, QStringLiteral("COM1"));
    // An adapter plugged in after start-up is listed the next time the list opens.
    ComboBox_COM->beforeListOpens = [this] { FillPortList(); };
    Label_baud = Label(this, "Label_baud", 8, 61, 54, 13, "Baud Rate:");
    ComboBox_baud = ComboBox(this, "ComboBox_baud", 64, 58, ListedRates());
    SetText(ComboBox_baud, QString::number(DefaultBaudRate));

    Label_file = Header(this, "Label_file", 8, 85, "Files");
    Label_flash = Label(this, "Label_flash", 8, 111, 29, 13, "Flash:");
    Edit_flash = Edit(this, "Edit_flash", 56, 108);
    Button_browse_flash = Button(this, "Button_browse_flash", 8, 135, "Browse...");
    Label_EEPROM = Label(this, "Label_EEPROM", 8, 169, 45, 13, "EEPROM:");
    Edit_EEPROM = Edit(this, "Edit_EEPROM", 56, 166);
    Button_browse_EEPROM = Button(this, "Button_browse_EEPROM", 8, 193, "Browse...");

    Label_options = Header(this, "Label_options", 9, 224, "Options");
    CheckBox_verify = Place<QCheckBox>(this, "CheckBox_verify", 8, 247, 145, 17);
    CheckBox_verify->setText(QStringLiteral("Verify after programming"));
    // The gap between box and text the layout was drawn with; the style's
    // wider one would leave the text short of its last letters.
    CheckBox_verify->setStyleSheet(QStringLiteral("QCheckBox { spacing: 4px }"));
    CheckBox_verify->setChecked(false);

    Label_start = Header(this, "Label_start", 8, 270, "Start");
    Button_start = Button(this, "Button_start", 8, 293, "Start");

    StatusBar = Place<QStatusBar>(this, "StatusBar", 0, 323, 162, 19);
    StatusBar->setSizeGripEnabled(false);
    StatusBar->showMessage(QStringLiteral("Hello..."));

    OpenDialog_file = OpenDialog(this, "OpenDialog_file", FlashFilter);
    OpenDialog_EEPROM = OpenDialog(this, "OpenDialog_EEPROM", EepromFilter);
    setAcceptDrops(true);

    // The flash controls and Start come before the EEPROM ones: most runs
    // program the flash only.
    QWidget* const tabOrder[] = {ComboBox_COM,    ComboBox_baud, Edit_flash,  Button_browse_flash,
                                 CheckBox_verify, Button_start,  Edit_EEPROM, Button_browse_EEPROM};
    for (std::size_t k = 1; k < std::size(tabOrder); ++k) setTabOrder(tabOrder[k - 1], tabOrder[k]);

    connect(Button_browse_flash, &QPushButton::clicked, this, [this] { Button_browse_flashClick(); });
    connect(Button_browse_EEPROM, &QPushButton::clicked, this, [this] { Button_browse_EEPROMClick(); });
    connect(Button_start, &QPushButton::clicked, this, [this] { Button_startClick(); });
}

bool TForm_main::Browse(QFileDialog* dialog, const std::string& fileName, QLineEdit* field)
{
    // Opened on this memory's last file.
    if (!fileName.empty()) dialog->selectFile(QString::fromLocal8Bit(fileName));
    // The name the dialog offers is selected as the dialog takes the
    // keyboard, so that a path typed or pasted replaces it instead of
    // running on from it. Selected any sooner, it was at times unselected
    // again by the time the first key came.
    const SelectWhenActive selectName(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")));
    const int answer = dialog->exec();
    // Enter in the file name field closes the dialog but not the list of
    // completions it shows, which would stay on the screen and take the
    // next click: nothing of the dialog outlives its Execute.
    for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
        if (completer->popup()->isVisible()) completer->popup()->hide();
    }
    if (answer != QDialog::Accepted) return false;
    const auto* typed = dynamic_cast<const TypedNameDialog*>(dialog);
    const QString chosen = typed ? typed->Chosen() : dialog->selectedFiles().value(0);
    if (chosen.isEmpty()) return false;
    Choose(field, chosen);
    return true;
}

void TForm_main::Choose(QLineEdit* field, const QString& path)
{
    (field == Edit_flash ? FlashFileName : EepromFileName) = Local(path);
    // Shown as the system writes paths; the run opens the path as picked.
    field->setText(QDir::toNativeSeparators(path));
}

QLineEdit* TForm_main::FieldAt(const QPoint& point) const
{
    QWidget* control = childAt(point);
    while (control && control->parentWidget() != this) control = control->parentWidget();
    if (control == Label_flash || control == Edit_flash || control == Button_browse_flash) return Edit_flash;
    if (control == Label_EEPROM || control == Edit_EEPROM || control == Button_browse_EEPROM) return Edit_EEPROM;
    return nullptr;
}

bool TForm_main::OpenJob(const QString& path)
{
    std::string why;
    std::optional<Job> job = LoadJob(Local(QFileInfo(path).absoluteFilePath()), why);
    // The window keeps no records, and a number no record keeps could go
    // to two boards.
    if (job && job->NumbersBoards())
        why = job->file + ": the job gives each unit a serial number, which needs records, and the window keeps "
              "none; run it with quillmar-cli --job and --records";
    if (!why.empty()) {
        ShowErrorBox(QString::fromLocal8Bit(why));
        return false;
    }
    job_ = std::make_shared<const Job>(std::move(*job));
    const RunRequest& request = job_->request;
    setWindowTitle(QStringLiteral("Quillmar - ") + QString::fromUtf8(job_->name));
    SetText(ComboBox_baud, QString::number(request.baud));
    for (QLineEdit* field : {Edit_flash, Edit_EEPROM}) {
        const std::optional<ImageSource>& image = request.images[field == Edit_flash ? Memory::Flash : Memory::Eeprom];
        field->setText(image ? QDir::toNativeSeparators(QString::fromLocal8Bit(image->path)) : QString());
    }
    CheckBox_verify->setChecked(request.verify);
    // What the job pins; the port stays the user's.
    for (QWidget* pinned : std::initializer_list<QWidget*>{ComboBox_baud, Edit_flash, Button_browse_flash, Edit_EEPROM,
                                                           Button_browse_EEPROM, CheckBox_verify})
        pinned->setEnabled(false);
    return true;
}

void TForm_main::dragEnterEvent(QDragEnterEvent* event)
{
    // Taken for now even away from a file row, so the moves that follow
    // come here and can find one.
    if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm_main::dragMoveEvent(QDragMoveEvent* event)
{
    const QString file = DroppedFile(event->mimeData());
    // A job is taken anywhere on the window; an image on an unpinned row.
    const bool job = IsJobFile(file);
    if (!file.isEmpty() && (job || (FieldAt(event->position().toPoint()) && !job_))) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TForm_main::dropEvent(QDropEvent* event)
{
    QLineEdit* field = FieldAt(event->position().toPoint());
    const QString file = DroppedFile(event->mimeData());
    if (IsJobFile(file)) {
        event->acceptProposedAction();
        OpenJob(file);
        return;
    }
    if (!field || file.isEmpty() || job_) {
        event->ignore();
        return;
    }
    Choose(field, file);
    event->acceptProposedAction();
}

void TForm_main::FillPortList()
{
    const std::vector<PortItem> items = PortItems(PresentPorts());
    bool same = ComboBox_COM->count() == static_cast<int>(items.size());
    for (int k = 0; same && k < ComboBox_COM->count(); ++k) {
        const PortItem& item = items[static_cast<std::size_t>(k)];
        same = ComboBox_COM->itemText(k) == item.text && ComboBox_COM->itemData(k, Qt::ToolTipRole) == item.toolTip;
    }
    if (same) return;
    // Any change to the items puts the current one's text in the box.
    const QString typed = ComboBox_COM->currentText();
    ComboBox_COM->clear();
    for (const PortItem& item : items) {
        ComboBox_COM->addItem(item.text);
        ComboBox_COM->setItemData(ComboBox_COM->count() - 1, item.toolTip, Qt::ToolTipRole);
    }
    // Device paths are longer than the box; let the list show them whole.
    ComboBox_COM->view()->setMinimumWidth(ComboBox_COM->view()->sizeHintForColumn(0) + 8);
    SetText(ComboBox_COM, typed);
}

void TForm_main::Button_browse_flashClick()
{
    Browse(OpenDialog_file, FlashFileName, Edit_flash);
}

void TForm_main::Button_browse_EEPROMClick()
{
    Browse(OpenDialog_EEPROM, EepromFileName, Edit_EEPROM);
}

void TForm_main::Button_startClick()
{
    if (RunUnderWay) return;
    struct Guard {
        Guard() { RunUnderWay = true; }
        ~Guard() { RunUnderWay = false; }
    } guard;

    WindowFeedback feedback(this, StatusBar);
    if (job_) {
        // The job's images, each checked against its hash, and its reset,
        // retries, time-out and verify; only the port is the window's.
        feedback.Run(PlanRequestOf(job_->request, false), Local(ComboBox_COM->currentText()));
        return;
    }
    RunInputs inputs;
    inputs.portName = Local(ComboBox_COM->currentText());
    inputs.baudText = Local(ComboBox_baud->currentText());
    inputs.memories[Memory::Flash] = {Local(Edit_flash->text()), FlashFileName};
    inputs.memories[Memory::Eeprom] = {Local(Edit_EEPROM->text()), EepromFileName};
    inputs.verify = CheckBox_verify->isChecked();
    feedback.Run(inputs);
}

void TForm_main::OpenFile(const QString& path)
{
    if (IsJobFile(path)) {
        OpenJob(path);
        return;
    }
    const QFileInfo file(path);
    // A job's images are its own.
    if (!file.exists() || file.isDir() || job_) return;
    const bool eeprom = file.suffix().compare(QStringLiteral("eep"), Qt::CaseInsensitive) == 0;
    Choose(eeprom ? Edit_EEPROM : Edit_flash, file.absoluteFilePath());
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
