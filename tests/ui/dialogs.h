#pragma once

// Watching the popup menus and modal boxes a window opens.

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace testsupport {

/// Calls \p whileOpen with each popup menu or modal box that opens while
/// \p action runs, until \p whileOpen closes it. \returns how many opened, or
/// -1 when one is still open at the end.
inline int handleDialogs(const std::function<void()>& action,
                         const std::function<void(QWidget*)>& whileOpen) {
    int opened = 0;
    QWidget* last = nullptr;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* open = QApplication::activePopupWidget();
        if (open == nullptr) open = QApplication::activeModalWidget();
        if (open == nullptr || open == last || !open->isVisible()) return;
        last = open;
        ++opened;
        // Not from this slot: what whileOpen does may open a modal box, whose own
        // event loop must let this timer fire again.
        QTimer::singleShot(0, open, [open, whileOpen] { whileOpen(open); });
    });
    poll.start();
    action();
    // The handlers open their menus and boxes before they return; wait until
    // every one is closed again (one left open counts as none: the test fails).
    const bool closed = QTest::qWaitFor(
        [] {
            return QApplication::activePopupWidget() == nullptr &&
                   QApplication::activeModalWidget() == nullptr;
        },
        5000);
    return closed ? opened : -1;
}

} // namespace testsupport
