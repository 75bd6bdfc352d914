// SPDX-License-Identifier: MIT
// An editable combo box whose current item is the one its text names.
#pragma once

#include <QComboBox>

#include <functional>

namespace quillmar {

// An editable combo box whose current item is the one its text names, so
// the wheel, the arrow keys and the open list go on from what it shows,
// not from the item last picked before a name was typed.
class TComboBox final : public QComboBox {
public:
    explicit TComboBox(QWidget* parent);

    // Called before the list opens, to fill it again; the text stays.
    std::function<void()> beforeListOpens;

    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void SelectItemOfText();
};

}  // namespace quillmar
