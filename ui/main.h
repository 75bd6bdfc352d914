// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

#include <string>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace quillmar {

// The program's one window. Laid out in pixels and never resized: the
// positions are the ones users and their instructions know.
class TForm_main : public QWidget {
public:
    explicit TForm_main(QWidget* parent = nullptr);

    void Button_browse_flashClick();
    void Button_browse_EEPROMClick();
    void Button_startClick();

    QLabel* Label_setup;
    QLabel* Label_COM;
    QComboBox* ComboBox_COM;
    QLabel* Label_baud;
    QComboBox* ComboBox_baud;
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
    QFileDialog* OpenDialog_file;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Shows the shared dialog with one filter; the chosen path, or nothing.
    bool Browse(const char* filter, std::string& fileName, QLineEdit* field);
};

// The window the entry point created; tests make their own.
extern TForm_main* Form_main;

// The paths the last confirmed Browse of each memory chose: owned copies,
// and the only paths a run opens.
extern std::string FlashFileName;
extern std::string EepromFileName;

// Set from a Start click until its run returns. The link's state belongs to
// one run at a time, so a click that gets through meanwhile (while a run's
// error box is open) must not start another.
extern bool RunUnderWay;

}  // namespace quillmar
