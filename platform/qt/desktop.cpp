// What the desktop offers the handlers: a popup menu, a message box, the clipboard.

#include "platform/qt/desktop.h"

#include "platform/qt/shown_text.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>

namespace platform {

void popUpAtCursor(QMenu& menu) {
    menu.exec(QCursor::pos());
}

void showInformation(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(),
                    decodedText(text), QMessageBox::Ok, parent);
    box.exec();
}

void setClipboardText(const std::string& text) {
    QClipboard* clipboard = QApplication::clipboard();
    if (clipboard == nullptr) return;
    clipboard->setText(escapedText(text), QClipboard::Clipboard);
}

} // namespace platform
