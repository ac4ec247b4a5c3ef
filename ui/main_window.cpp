// The window's definition.

#include "ui/main_window.h"

#include "platform/qt/desktop.h"
#include "platform/qt/input_pause.h"
#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "ui/browser_view.h"
#include "ui/handlers.h"

#include <QAction>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QWidget>
#include <string_view>

namespace ui {
namespace {

// --- The window definition -------------------------------------------------------------------

constexpr QSize kClientSize{694, 246}; // the controls' extent plus a 6-pixel margin
// Only the starting position; the user may move the window afterwards.
constexpr QPoint kDesignedPosition{50, 50};

// One control's rectangle in pixels, relative to the window's client area.
struct Place {
    int left, top, width, height;
};
constexpr Place kLabel{8, 8, 48, 24};
constexpr Place kNumberBox{56, 8, 120, 22};
constexpr Place kButton{184, 8, 116, 23};
constexpr Place kList{6, 40, 297, 200};
// The browser starts where the list ends (6 + 297 = 303) and reaches 303 + 385 = 688 across and 8
// + 232 = 240 down; the 6-pixel margin gives the 694 × 246 of kClientSize.
constexpr Place kBrowser{303, 8, 385, 232};

// The object name set here is what findSource matches against the binding rows, so it must be
// spelled exactly as in kBindings.
void place(QWidget* control, const char* name, Place p) {
    control->setObjectName(QString::fromUtf8(name));
    control->setGeometry(p.left, p.top, p.width, p.height);
}

// Every control is created with the window as its Qt parent, so the window deletes them and the
// raw pointers in MainWindow stay valid only while the window lives.
std::unique_ptr<MainWindow> createMainWindow(player::PlayerHost& player) {
    auto w = std::make_unique<MainWindow>();
    w->window = std::make_unique<QWidget>();
    QWidget* window = w->window.get();
    window->setObjectName(QStringLiteral("主窗口"));
    window->setWindowTitle(QStringLiteral("SWF Scout"));
    window->setWindowIcon(QIcon(QStringLiteral(":/swfscout/swfscout.svg")));
    window->setFixedSize(kClientSize);
    window->move(kDesignedPosition);
    QFont font = window->font();
    // Noto Sans CJK SC is tried first for the Chinese captions; the window's own family is the
    // fallback.
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), font.family()});
    font.setPixelSize(12); // the size the layout was drawn for
    window->setFont(font);

    w->label = new QLabel(QStringLiteral("QQ账号："), window);
    place(w->label, "标签1", kLabel);

    w->numberBox = new platform::NumberBox(window);
    place(w->numberBox, "编辑框1", kNumberBox);

    w->searchButton = new QPushButton(QStringLiteral("搜索模块地址"), window);
    place(w->searchButton, "按钮1", kButton);

    w->list =
        new platform::ReportList({QStringLiteral("序列"), QStringLiteral("FLASH地址")}, window);
    place(w->list, "超级列表框1", kList);
    w->list->setColumnWidth(0, 30);
    w->list->setColumnWidth(1, 263);
    // Three empty rows, with the hint written into row 1's address column, are what the list shows
    // until the first search clears it.
    for (int i = 0; i < 3; ++i)
        w->list->appendRow({});
    w->list->writeCell(1, 1, "在此点击鼠标右键复制地址");

    w->browser = new BrowserView(player, window);
    place(w->browser, "超文本浏览框1", kBrowser);
    w->browser->setEnabled(false); // shows what it loads, takes no input

    w->rowMenu = new QMenu(QStringLiteral("菜单"), window);
    w->rowMenu->setObjectName(QStringLiteral("rowMenu"));
    // Each menu item's object name equals its caption, which is how the binding rows find them.
    w->previewItem = w->rowMenu->addAction(QStringLiteral("查看效果"));
    w->previewItem->setObjectName(QStringLiteral("查看效果"));
    w->copyItem = w->rowMenu->addAction(QStringLiteral("复制地址"));
    w->copyItem->setObjectName(QStringLiteral("复制地址"));

    w->numberBox->setFocus();
    return w;
}

// --- Event bindings --------------------------------------------------------------------------

// No other event of any control is handled; 标签1 and 超文本浏览框1 have none.
constexpr Binding kBindings[] = {
    {"主窗口", Event::Created, onWindowCreated},
    {"按钮1", Event::Clicked, runSearch},
    {"编辑框1", Event::KeyPressed, onNumberKey},
    {"编辑框1", Event::GainedFocus, clearNumberBox},
    {"超级列表框1", Event::DoubleClick, previewSelected},
    {"超级列表框1", Event::RightButtonPressed, showRowMenu},
    {"查看效果", Event::Clicked, previewSelected},
    {"复制地址", Event::Clicked, copySelected},
};

// findChild searches only descendants, so the window's own name is checked first; an unknown name
// yields nullptr.
QObject* findSource(MainWindow& w, std::string_view name) {
    const QString objectName = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (w.window->objectName() == objectName) return w.window.get();
    return w.window->findChild<QObject*>(objectName);
}

// Connects \p source's \p event to \p handler; the source is the connection's
// context, so the connection ends with it. \returns false when the source has
// no such event.
bool bind(MainWindow& w, QObject* source, Event event, Handler handler) {
    // The handler receives w by reference, so the MainWindow must outlive every connection; each
    // connection ends with its source, and the sources are deleted with the window that w owns.
    const auto fire = [&w, handler](const EventArgs& e) { handler(w, e); };
    // Mouse events carry no key (code 0), only the modifiers and the x/y position.
    const auto mouse = [fire](int x, int y, Qt::KeyboardModifiers m) {
        fire(EventArgs{0, m, x, y});
    };
    QMetaObject::Connection connection;
    switch (event) {
    case Event::Created:
        // No signal is connected here; openMainWindow calls these handlers directly after the
        // window is shown.
        return true; // raised by openMainWindow()
    case Event::Clicked:
        // A source that is neither a button nor an action leaves the connection empty, so the row
        // fails.
        if (auto* button = qobject_cast<QPushButton*>(source))
            connection =
                QObject::connect(button, &QPushButton::clicked, button, [fire] { fire({}); });
        else if (auto* item = qobject_cast<QAction*>(source))
            connection = QObject::connect(item, &QAction::triggered, item, [fire] { fire({}); });
        break;
    case Event::KeyPressed:
        if (auto* box = qobject_cast<platform::NumberBox*>(source))
            connection = QObject::connect(box, &platform::NumberBox::keyPressed, box,
                                          [fire](int key, Qt::KeyboardModifiers m) {
                                              fire(EventArgs{key, m});
                                          });
        break;
    case Event::GainedFocus:
        if (auto* box = qobject_cast<platform::NumberBox*>(source))
            connection =
                QObject::connect(box, &platform::NumberBox::gainedFocus, box, [fire] { fire({}); });
        break;
    case Event::DoubleClick:
        if (auto* list = qobject_cast<platform::ReportList*>(source))
            connection =
                QObject::connect(list, &platform::ReportList::mouseDoubleClicked, list, mouse);
        break;
    case Event::RightButtonPressed:
        if (auto* list = qobject_cast<platform::ReportList*>(source))
            connection =
                QObject::connect(list, &platform::ReportList::rightButtonPressed, list, mouse);
        break;
    }
    // A default-constructed connection converts to false, so a source of the wrong type, or a
    // failed connect, reports the row as bad.
    return static_cast<bool>(connection);
}

} // namespace

void bindEvents(MainWindow& w, std::span<const Binding> bindings) {
    for (const Binding& b : bindings) {
        QObject* source = findSource(w, b.source);
        // Rows are checked in table order, and the first bad row stops the program.
        if (source == nullptr || !bind(w, source, b.event, b.handler)) {
            // A wrong row would leave a control dead without a word: stop at once, in every build.
            qFatal("SWF Scout: the binding table's row for \"%.*s\" matches no %s of the window",
                   static_cast<int>(b.source.size()), b.source.data(),
                   source == nullptr ? "control" : "event of that control");
        }
    }
}

// The order matters: every binding exists before the window is shown, and the Created handlers run
// only once the window is visible.
std::unique_ptr<MainWindow> openMainWindow(player::PlayerHost& player) {
    std::unique_ptr<MainWindow> w = createMainWindow(player);
    bindEvents(*w, kBindings);
    w->window->show();
    for (const Binding& b : kBindings)
        if (b.event == Event::Created) b.handler(*w, {});
    return w;
}

} // namespace ui
