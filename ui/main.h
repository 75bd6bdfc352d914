// SPDX-License-Identifier: MIT
// The program's one window, its controls, and the state a run and the tests share with it.
#pragma once

#include "ComboBox.h"
#include "ports/PortDiscovery.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace quillmar {

struct Job;

// Whether a file is a job's by its name (".qjob"), not an image.
bool IsJobFile(const QString& path);

// The program's one window. Laid out in pixels and never resized: the
// positions are the ones users and their instructions know.
class TForm_main : public QWidget {
public:
    explicit TForm_main(QWidget* parent = nullptr);

    void Button_browse_flashClick();
    void Button_browse_EEPROMClick();
    void Button_startClick();
    // A file the program was started with ("Open with"): a job's file
    // (.qjob) opens the job; of the images, an .eep file is chosen for the
    // EEPROM, any other for the flash, as if browsed.
    void OpenFile(const QString& path);
    // Opens a job's file (the program started with it, or it dropped on
    // the window): the fields show its images, every control it pins is
    // held, and the caption names it; Start then runs the job on the port
    // chosen. A job the window cannot run is refused in an error box and
    // changes nothing.
    bool OpenJob(const QString& path);

    QLabel* Label_setup;
    QLabel* Label_COM;
    TComboBox* ComboBox_COM;
    QLabel* Label_baud;
    TComboBox* ComboBox_baud;
    QLabel* Label_file;
    QLabel* Label_flash;
    QLineEdit* Edit_flash;
    QPushButton* Button_browse_flash;
    QLabel* Label_EEPROM;
    QLineEdit* Edit_EEPROM;
    QPushButton* Button_browse_EEPROM;
    QLabel* Label_options;
    QCheckBox* CheckBox_verify;
    QLabel* Label_start;
    QPushButton* Button_start;
    QStatusBar* StatusBar;
    // The layout names one file dialog for both Browses. Each has its own
    // here, alike on the screen: a shared one brought the other memory's
    // name, list selection and filter into the next opening, and emptying
    // its name field for this memory left its directory selected, which an
    // Enter could then open in place of the typed file.
    QFileDialog* OpenDialog_file;  // the flash's
    QFileDialog* OpenDialog_EEPROM;

protected:
    void closeEvent(QCloseEvent* event) override;
    // A file dropped on a memory's row counts as chosen with its Browse.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Shows a memory's dialog on its last file; true when a file was chosen.
    bool Browse(QFileDialog* dialog, const std::string& fileName, QLineEdit* field);
    // Records a chosen image path for the memory whose field this is.
    void Choose(QLineEdit* field, const QString& path);
    // The field of the memory row at a point of the window, or none.
    QLineEdit* FieldAt(const QPoint& point) const;
    void FillPortList();

    // The job loaded, if any; it stays until another takes its place.
    std::shared_ptr<const Job> job_;
};

// The window the entry point created; tests make their own.
extern TForm_main* Form_main;

// The paths the last confirmed Browse of each memory chose: owned copies,
// and the only paths a run opens.
extern std::string FlashFileName;
extern std::string EepromFileName;

// The ports the port list offers; the system's unless a test stands in.
extern std::vector<PortInfo> (*PresentPorts)();

// Set from a Start click until its run returns. The link's state belongs to
// one run at a time, so a click that gets through meanwhile (while a run's
// error box is open) must not start another.
extern bool RunUnderWay;

}  // namespace quillmar
