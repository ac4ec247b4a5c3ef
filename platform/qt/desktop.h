#pragma once

// What the desktop offers the handlers: a popup menu at the mouse cursor, a
// modal message box, the clipboard.

#include <QtGlobal>
#include <string>

QT_BEGIN_NAMESPACE
class QMenu;
class QWidget;
QT_END_NAMESPACE

namespace platform {

/// Pops \p menu up at the mouse cursor and returns when it closes.
void popUpAtCursor(QMenu& menu);

/// Shows \p text in a modal box with the information icon and one OK button;
/// returns when the user dismisses it.
void showInformation(QWidget* parent, const std::string& text);

/// Replaces the clipboard's contents with \p text as plain text, written as a
/// list cell writes it (escapedText()): nothing that hides in the text, a line
/// break or a direction override, reaches a terminal or a chat unseen.
void setClipboardText(const std::string& text);

} // namespace platform
