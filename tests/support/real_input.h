#pragma once

// Real input through the X server, as a person gives it: xdotool moves the
// pointer and presses buttons and keys, and the program receives the events
// the X server makes of them.

#include <QPoint>
#include <QProcess>
#include <QStringList>

namespace testsupport {

inline void xdotool(const QStringList& args) {
    QProcess::execute(QStringLiteral("xdotool"), args);
}

/// Moves the pointer to \p global, in screen coordinates.
inline void movePointer(QPoint global) {
    xdotool(
        {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

/// Clicks \p button (1 left, 3 right) where the pointer is.
inline void clickPointer(int button) {
    xdotool({QStringLiteral("click"), QString::number(button)});
}

/// Types \p text on the keyboard, key by key, into the window that has the focus.
inline void typeKeys(const QString& text) {
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

} // namespace testsupport
