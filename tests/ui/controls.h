#pragma once

// Reading the window's controls as a person sees them, and choosing a menu's
// item as a person does.

#include "platform/qt/report_list.h"
#include "tests/support/real_input.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QTest>

namespace testsupport {

/// What the list's view shows in a cell: the model's text, as the view reads it.
inline QString shownCell(const platform::ReportList* list, int row, int column) {
    QCoreApplication::processEvents(); // the view learns of rows appended just now
    return list->model()->index(row, column).data().toString();
}

/// The texts of a menu's visible items.
inline QStringList itemTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* a : menu.actions())
        if (a->isVisible() && !a->isSeparator()) texts << a->text();
    return texts;
}

/// Clicks the item \p text of an open \p menu as a person does, with real
/// input: the pointer moves over to the item, then the button goes down and up
/// there. (A click synthesised inside Qt may close a menu without triggering
/// the item, and a menu just shown may miss the pointer's first moves.)
inline void clickItem(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions()) {
        if (a->text() != text) continue;
        const QPoint target = menu.mapToGlobal(menu.actionGeometry(a).center());
        for (int attempt = 0; attempt < 10 && menu.activeAction() != a; ++attempt) {
            const QPoint from = QCursor::pos();
            constexpr int kSteps = 4;
            for (int i = 1; i <= kSteps; ++i)
                movePointer(from + (target + QPoint(0, attempt % 2) - from) * i / kSteps);
            if (QTest::qWaitFor([&] { return menu.activeAction() == a; }, 300)) break;
        }
        clickPointer(1);
        if (!QTest::qWaitFor([&] { return !menu.isVisible(); }, 2000))
            menu.close(); // the click chose nothing: the test sees no effect of it
    }
}

} // namespace testsupport
