// SPDX-License-Identifier: MIT
// The combo box whose current item follows its text for the list, the wheel and the arrows.
#include "ComboBox.h"

#include <QKeyEvent>

namespace quillmar {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);  // a typed name is used, not collected
}

// Done only when the list is about to be used: while the user types, the
// inline completion's selection must stay as it is.
void TComboBox::SelectItemOfText()
{
    const QString text = currentText();
    const int item = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (item < 0 || item == currentIndex()) return;
    setCurrentIndex(item);
}

void TComboBox::showPopup()
{
    if (beforeListOpens) beforeListOpens();
    SelectItemOfText();
    QComboBox::showPopup();
}

void TComboBox::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: SelectItemOfText(); break;
    default: break;
    }
    QComboBox::keyPressEvent(event);
}

void TComboBox::wheelEvent(QWheelEvent* event)
{
    SelectItemOfText();
    QComboBox::wheelEvent(event);
}

}  // namespace quillmar
