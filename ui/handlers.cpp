// The window's handlers.

#include "ui/handlers.h"

#include "ui/browser_view.h"
#include "platform/qt/desktop.h"
#include "platform/qt/input_pause.h"
#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "search/module_addresses.h"
#include "search/page_fetch.h"
#include "ui/main_window.h"
#include "ui/program.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QWidget>
#include <string>

namespace ui {

void onWindowCreated(MainWindow& w, const EventArgs&) {
    w.searchButton->ensurePolished();
}

// The list is emptied before the request, so a failed or empty fetch leaves it with no rows, the
// hint rows included.
void runSearch(MainWindow& w, const EventArgs&) {
    w.list->removeAllRows();

    search::Text address;
    {
        const search::Text number = w.numberBox->readText();
        address = search::buildQueryAddress(number);
    }

    // While the request waits, the window keeps painting, and input given
    // meanwhile is dropped, so no second action starts, then or later; closing
    // the window abandons the request.
    search::Text page;
    {
        // The pause lives only for the inner block, so input is accepted again before the results
        // are written into the list.
        const platform::InputPause paused;
        // Called repeatedly while the fetch waits; it returns false once the window is hidden,
        // which is how closing the window abandons the request.
        const auto keepPainting = [&w] {
            QCoreApplication::processEvents();
            return w.window->isVisible();
        };
        page = search::fetchPage(address, w.searchLimits, keepPainting);
    }
    // The query address is no longer needed once the page arrives.
    address = {};
    PageText = std::move(page);

    const search::TextList addresses = search::extractModuleAddresses(PageText);
    for (const search::Text& moduleAddress : addresses) {
        // The number is taken before the append and the list was emptied above, so the first
        // address gets "1", the second "2", and so on.
        const platform::RowIndex row = w.list->appendRow(std::to_string(w.list->rowCount() + 1));
        w.list->writeCell(row, 1, moduleAddress);
    }
}

void onNumberKey(MainWindow& w, const EventArgs& e) {
    // Enter starts the same search as the button; every other key is ignored.
    if (e.keyCode == platform::kEnterKey) runSearch(w, e);
}

void clearNumberBox(MainWindow& w, const EventArgs&) {
    w.numberBox->writeText({});
}

void previewSelected(MainWindow& w, const EventArgs&) {
    // Column 1 is the address column; the double-click and the "查看效果" item both go through here.
    const search::Text text = w.list->readCell(w.list->selectedRow(), 1);
    w.browser->setAddress(text);
}

void copySelected(MainWindow& w, const EventArgs&) {
    {
        const search::Text text = w.list->readCell(w.list->selectedRow(), 1);
        platform::setClipboardText(text);
    }
    platform::showInformation(w.window.get(), "复制成功!");
}

void showRowMenu(MainWindow& w, const EventArgs&) {
    platform::popUpAtCursor(*w.rowMenu);
}

} // namespace ui
