// SPDX-License-Identifier: MIT
// The window's layout as drawn, one row per control, for the tests to hold the window against.
#pragma once

#include <string_view>

namespace quillmar::test {

// The window's layout as it was drawn: every control's name, class,
// geometry, start-up text and place in the tab order.
struct LayoutRow {
    const char* name;
    const char* kind;
    int left, top, width, height;
    const char* text;
    int tab;  // -1: not reached by Tab
};

inline constexpr LayoutRow FormLayout[] = {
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

// The controls that show a fixed text of their own: labels, buttons and
// the check box.
constexpr bool ShowsAText(const LayoutRow& row)
{
    const std::string_view kind = row.kind;
    return kind == "QLabel" || kind == "QPushButton" || kind == "QCheckBox";
}

}  // namespace quillmar::test
