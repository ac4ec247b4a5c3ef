// A single-line edit box that reports key presses and gained focus.

#include "platform/qt/number_box.h"

#include "platform/qt/shown_text.h"

#include <QKeyEvent>

namespace platform {

NumberBox::NumberBox(QWidget* parent)
    : QLineEdit(parent) {}

std::string NumberBox::readText() const {
    return text().toStdString();
}

void NumberBox::writeText(const std::string& text) {
    setText(decodedText(text));
}

void NumberBox::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const int code = (key == Qt::Key_Return || key == Qt::Key_Enter) ? kEnterKey : key;
    emit keyPressed(code, event->modifiers());
    QLineEdit::keyPressEvent(event);
}

void NumberBox::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // A popup menu closing hands the focus back; the box never really lost it.
    if (event->reason() != Qt::PopupFocusReason) emit gainedFocus();
}

} // namespace platform
