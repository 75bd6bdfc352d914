// SPDX-License-Identifier: MIT
// The window's controls set as a user sets them, for the programs that then click Start.
#pragma once

#include "ui/main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QString>

namespace quillmar {

// The window shown and its controls set as a user sets them, the image
// paths recorded as its Browse buttons record them; Start is left to the
// caller.
inline void FillForm(TForm_main& form, const char* port, const char* baud, const char* flash, const char* eeprom,
                     bool verify)
{
    form.show();
    QApplication::processEvents();
    form.ComboBox_COM->setCurrentText(QString::fromLocal8Bit(port));
    form.ComboBox_baud->setCurrentText(QString::fromLocal8Bit(baud));
    form.Edit_flash->setText(QString::fromLocal8Bit(flash));
    FlashFileName = flash;
    form.Edit_EEPROM->setText(QString::fromLocal8Bit(eeprom));
    EepromFileName = eeprom;
    form.CheckBox_verify->setChecked(verify);
    QApplication::processEvents();
}

}  // namespace quillmar
