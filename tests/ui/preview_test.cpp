// Preview, copy and the row menu: modules that really play, the real clipboard,
// the real popup menu and message box.

#include "tests/support/swf.h"
#include "tests/ui/window_fixture.h"

#include <QClipboard>
#include <QCursor>

using testsupport::WindowFixture;

namespace {

constexpr QRgb kRed = 0xFF0000;
constexpr QRgb kBlue = 0x0000FF;

using testsupport::near;

} // namespace

class PreviewTest : public QObject {
    Q_OBJECT

public:
    explicit PreviewTest(ui::Startup& startup)
        : startup_(startup) {}

private slots:
    void init();
    void cleanup() { fx_.reset(); }

    void doubleClickAndMenuPlayTheModule();
    void menuHoldsExactlyTwoItems_data();
    void menuHoldsExactlyTwoItems();
    void copyPutsColumnOneOnTheClipboard();
    void copyEscapesWhatTheCellEscapes_data();
    void copyEscapesWhatTheCellEscapes();
    void hintRowCopiesBeforeAnySearch();
    void copyWithNoRowSelectedStillConfirms();
    void nonWebTextsLoadNothing_data();
    void nonWebTextsLoadNothing();
    void pagesCannotLeaveTheWebOrOpenWindows();
    void anyBytesBetweenTheMarkersPlay();
    void playerSpeaksChineseAndItsPanelsFit();

private:
    // Searches for a page listing the red and the blue module.
    void searchModules();
    // Right-clicks at \p at in the list with real input (the pointer moves there first) and
    // handles the menu with \p onMenu; \returns the menu's item texts.
    // Message boxes that come up are closed with OK and their texts added to
    // \p messages, when given.
    QStringList rightClick(QPoint at, const std::function<void(QMenu&)>& onMenu,
                           QStringList* messages = nullptr);
    // Chooses \p item from the row menu opened over \p at; \returns the texts of
    // the message boxes that came up (each closed with its OK button).
    QStringList choose(QPoint at, const QString& item);
    // With SWFSCOUT_SCREENSHOTS set to a folder, saves what the screen shows of
    // the window there (the README's pictures come from here).
    void saveScreenshot(const char* name) const {
        const QString folder = qEnvironmentVariable("SWFSCOUT_SCREENSHOTS");
        if (folder.isEmpty()) return;
        QWidget* window = fx_->w().window.get();
        const QPoint at = window->mapToGlobal(QPoint(0, 0));
        QApplication::primaryScreen()
            ->grabWindow(0, at.x(), at.y(), window->width(), window->height())
            .save(folder + "/" + QString::fromLatin1(name));
    }
    QColor viewCentre() const {
        auto* browser = fx_->w().browser;
        return testsupport::screenColourAt(browser, browser->rect().center());
    }

    ui::Startup& startup_;
    std::unique_ptr<WindowFixture> fx_;
};

void PreviewTest::init() {
    fx_ = std::make_unique<WindowFixture>(startup_.player());
    QVERIFY(fx_->active());
    fx_->serve("/red.swf", testsupport::solidColourSwf(kRed), 200, "application/x-shockwave-flash");
    fx_->serve("/blue.swf", testsupport::solidColourSwf(kBlue), 200,
               "application/x-shockwave-flash");
}

void PreviewTest::searchModules() {
    fx_->servePage("90009", "<embed src=\"http://modules.test/red.swf\">"
                            "<embed src=\"http://modules.test/blue.swf\">");
    fx_->typeNumber("90009");
    QTest::keyClick(fx_->w().numberBox, Qt::Key_Return);
    QCOMPARE(fx_->column(1),
             QStringList({"http://modules.test/red.swf", "http://modules.test/blue.swf"}));
}

QStringList PreviewTest::rightClick(QPoint at, const std::function<void(QMenu&)>& onMenu,
                                    QStringList* messages) {
    QWidget* area = fx_->w().list->viewport();
    QStringList items;
    bool menuDone = false;
    const int opened = testsupport::handleDialogs(
        [&] {
            testsupport::movePointer(area->mapToGlobal(at));
            testsupport::clickPointer(3);
            // The menu opens and is handled while this waits.
            QVERIFY(QTest::qWaitFor([&] { return menuDone; }, 5000));
        },
        [&](QWidget* open) {
            if (auto* menu = qobject_cast<QMenu*>(open)) {
                items = testsupport::itemTexts(*menu);
                onMenu(*menu);
                menuDone = true;
            } else if (auto* box = qobject_cast<QMessageBox*>(open); box && messages) {
                *messages << box->text();
                QCOMPARE(box->icon(), QMessageBox::Information);
                QCOMPARE(box->buttons().size(), 1);
                QCOMPARE(box->standardButtons(), QMessageBox::Ok);
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            } else {
                open->close();
            }
        });
    if (opened < 0) QTest::qFail("a menu or box was left open", __FILE__, __LINE__);
    return items;
}

QStringList PreviewTest::choose(QPoint at, const QString& item) {
    QStringList messages;
    rightClick(
        at, [&](QMenu& menu) { testsupport::clickItem(menu, item); }, &messages);
    return messages;
}

void PreviewTest::doubleClickAndMenuPlayTheModule() {
    searchModules();
    QVERIFY(!near(viewCentre(), kRed));

    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(near(viewCentre(), kRed), 30000);
    saveScreenshot("preview.png");

    QCOMPARE(choose(fx_->rowCentre(1), QStringLiteral("查看效果")), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(near(viewCentre(), kBlue), 30000);

    // A text that is no address blanks the view again, the module's sound included.
    fx_->w().browser->setAddress("not an address");
    QTRY_VERIFY(testsupport::showsBlank(fx_->w().browser));
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(near(viewCentre(), kRed), 30000);

    // The module came through the service's proxy, fetched by the program itself.
    bool fetched = false;
    for (const auto& target : fx_->server().targets())
        fetched = fetched || target == "http://modules.test/blue.swf";
    QVERIFY(fetched);
    QVERIFY(!testsupport::webView(fx_->w().browser)->isEnabled());
}

void PreviewTest::menuHoldsExactlyTwoItems_data() {
    QTest::addColumn<bool>("overEmptyPart");
    QTest::newRow("over a row") << false;
    QTest::newRow("over an empty part of the list") << true;
}

void PreviewTest::menuHoldsExactlyTwoItems() {
    QFETCH(bool, overEmptyPart);
    QWidget* area = fx_->w().list->viewport();
    const QPoint at = overEmptyPart ? QPoint(20, area->height() - 10) : fx_->rowCentre(1);
    QPoint shownAt;
    const QStringList items = rightClick(at, [&](QMenu& menu) {
        shownAt = menu.pos();
        menu.close();
    });
    QCOMPARE(items, QStringList({"查看效果", "复制地址"}));
    QCOMPARE(shownAt, area->mapToGlobal(at)); // at the mouse cursor
}

void PreviewTest::copyPutsColumnOneOnTheClipboard() {
    searchModules();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QCOMPARE(choose(fx_->rowCentre(1), QStringLiteral("复制地址")), QStringList({"复制成功!"}));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("http://modules.test/blue.swf"));
    QCOMPARE(fx_->w().list->selectedRow(), 1);
}

void PreviewTest::copyEscapesWhatTheCellEscapes_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("copied");
    QTest::newRow("a command on a line of its own")
        << QByteArray("http://evil.test/get?\necho pwned > ~/x\n#.swf")
        << QStringLiteral("http://evil.test/get?%0Aecho pwned > ~/x%0A#.swf");
    QTest::newRow("carriage return and tab")
        << QByteArray("http://a.test/x\r\ty.swf") << QStringLiteral("http://a.test/x%0D%09y.swf");
    QTest::newRow("reversed, zero-width and invisible")
        << QByteArray("http://a.test/a\u202Eb\uFEFFc\u200B.swf")
        << QStringLiteral("http://a.test/a%E2%80%AEb%EF%BB%BFc%E2%80%8B.swf");
    QTest::newRow("isolates, marks, fillers, tags")
        << QByteArray("http://a.test/\u2067x\u2069\u200F\u3164\U000E0041.swf")
        << QStringLiteral("http://a.test/%E2%81%A7x%E2%81%A9%E2%80%8F%E3%85%A4%F3%A0%81%81.swf");
    // Everything else is copied exactly as it stands, escapes of its own included.
    QTest::newRow("Chinese, spaces, quotes, escapes")
        << QByteArray("http://a.test/音乐 \"1\"%0A.swf")
        << QStringLiteral("http://a.test/音乐 \"1\"%0A.swf");
    const QByteArray longOne = "http://a.test/" + QByteArray(3000, 'a') + ".swf";
    QTest::newRow("longer than a cell shows") << longOne << QString::fromLatin1(longOne);
}

void PreviewTest::copyEscapesWhatTheCellEscapes() {
    // What a cell shows escaped is copied escaped, as a browser's address bar
    // copies it: nothing hidden reaches a terminal or a chat. The preview keeps
    // the exact bytes.
    QFETCH(QByteArray, address);
    QFETCH(QString, copied);
    fx_->servePage("90012", "<embed src=\"" + address.toStdString() + "\">");
    fx_->typeNumber("90012");
    QTest::keyClick(fx_->w().numberBox, Qt::Key_Return);
    QCOMPARE(fx_->w().list->rowCount(), 1);
    QTest::mouseClick(fx_->w().list->viewport(), Qt::LeftButton, {}, fx_->rowCentre(0));
    QCOMPARE(choose(fx_->rowCentre(0), QStringLiteral("复制地址")), QStringList({"复制成功!"}));
    QCOMPARE(QApplication::clipboard()->text(), copied);
    QCOMPARE(fx_->w().list->readCell(0, 1), address.toStdString());
}

void PreviewTest::hintRowCopiesBeforeAnySearch() {
    QTest::mouseClick(fx_->w().list->viewport(), Qt::LeftButton, {}, fx_->rowCentre(1));
    QCOMPARE(choose(fx_->rowCentre(1), QStringLiteral("复制地址")), QStringList({"复制成功!"}));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("在此点击鼠标右键复制地址"));

    // Previewing it shows the blank page: the hint is no address. A module shows
    // first, so that only a preview that happened can blank the view.
    fx_->w().browser->setAddress("http://modules.test/red.swf");
    QTRY_VERIFY_WITH_TIMEOUT(near(viewCentre(), kRed), 30000);
    QCOMPARE(choose(fx_->rowCentre(1), QStringLiteral("查看效果")), QStringList());
    QTRY_VERIFY(testsupport::showsBlank(fx_->w().browser));
}

void PreviewTest::copyWithNoRowSelectedStillConfirms() {
    searchModules();
    QCOMPARE(fx_->w().list->selectedRow(), -1);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QWidget* area = fx_->w().list->viewport();
    QCOMPARE(choose(QPoint(20, area->height() - 10), QStringLiteral("复制地址")),
             QStringList({"复制成功!"}));
    QCOMPARE(fx_->w().list->selectedRow(), -1);
    QCOMPARE(QApplication::clipboard()->text(), QString());
}

void PreviewTest::nonWebTextsLoadNothing_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("hint") << QByteArray("在此点击鼠标右键复制地址");
    QTest::newRow("file") << QByteArray("file:///etc/hostname");
    QTest::newRow("file module") << QByteArray("file:///tmp/x.swf");
    QTest::newRow("javascript") << QByteArray("javascript:document.title='ran'");
    QTest::newRow("data") << QByteArray("data:text/html,<title>ran</title>");
    QTest::newRow("leading piece") << QByteArray("httpclip.swf");
    QTest::newRow("ftp") << QByteArray("ftp://a.test/b.swf");
    QTest::newRow("longer than the engine takes")
        << "http://a.test/" + QByteArray(2 << 20, 'a') + ".swf";
}

void PreviewTest::nonWebTextsLoadNothing() {
    QFETCH(QByteArray, text);
    ui::BrowserView* browser = fx_->w().browser;
    // Something shows first, so that going blank is visible.
    fx_->serve("/shown.html", "<title>shown</title>");
    browser->setAddress(fx_->server().origin() + "/shown.html");
    QWebEngineView* view = testsupport::webView(browser);
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("shown"), 15000);

    // Requests other than the browser's own look for the shown page's icon.
    const auto requests = [this] {
        const auto targets = fx_->server().targets();
        return std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
            return t.find("favicon") == std::string::npos;
        });
    };
    const auto requestsBefore = requests();
    browser->setAddress(text.toStdString());
    QTRY_VERIFY(testsupport::showsBlank(browser));
    QTest::qWait(200); // proves a negative: nothing loads after the blank page
    QVERIFY(testsupport::showsBlank(browser));
    QVERIFY(view->title() != QStringLiteral("ran"));
    QCOMPARE(requests(), requestsBefore); // nothing was fetched
}

void PreviewTest::pagesCannotLeaveTheWebOrOpenWindows() {
    const std::string origin = fx_->server().origin();
    fx_->serve("/escape.html",
               "<title>start</title><script>"
               "const w = window.open('" +
                   origin +
                   "/popup.html');"
                   "document.title = w ? 'opened' : 'blocked';"
                   "setTimeout(() => { location.href = 'file:///etc/hostname'; }, 50);"
                   "setTimeout(() => { document.title += ' still here'; }, 400);"
                   "</script>");
    fx_->serve("/popup.html", "<title>popup</title>");
    ui::BrowserView* browser = fx_->w().browser;
    browser->setAddress(origin + "/escape.html");
    QWebEngineView* view = testsupport::webView(browser);
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("blocked still here"), 15000);
    QCOMPARE(view->url(), QUrl(QString::fromStdString(origin + "/escape.html")));
    for (const auto& target : fx_->server().targets())
        QVERIFY(target.find("popup") == std::string::npos);
}

void PreviewTest::anyBytesBetweenTheMarkersPlay() {
    // Line feeds, carriage returns, spaces and bytes >= 0x80 inside an address:
    // the module is fetched with them percent-encoded, and plays.
    fx_->serve("/a%0Ab%0D%20%E9%9F%B3.swf", testsupport::solidColourSwf(kRed), 200,
               "application/x-shockwave-flash");
    fx_->servePage("90010", "<embed src=\"http://modules.test/a\nb\r \xE9\x9F\xB3.swf\">");
    fx_->typeNumber("90010");
    QTest::keyClick(fx_->w().numberBox, Qt::Key_Return);
    QCOMPARE(fx_->w().list->rowCount(), 1);
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(near(viewCentre(), kRed), 30000);
}

void PreviewTest::playerSpeaksChineseAndItsPanelsFit() {
    // A module whose server says 404: Ruffle shows its error panel.
    fx_->servePage("90011", "<embed src=\"http://modules.test/gone.swf\">");
    fx_->typeNumber("90011");
    QTest::keyClick(fx_->w().numberBox, Qt::Key_Return);
    fx_->doubleClickRow(0);
    QWebEngineView* view = testsupport::webView(fx_->w().browser);
    QVERIFY(view != nullptr);
    const QString panel = QStringLiteral(
        "(() => { const d = window.playing && window.playing() && window.playing().document;"
        "  const p = d && d.querySelector('ruffle-player');"
        "  const panic = p && p.shadowRoot && p.shadowRoot.querySelector('#panic');"
        "  if (!panic || panic.hidden || panic.offsetHeight === 0) return '';"
        "  const box = panic.getBoundingClientRect();"
        "  const parts = [...panic.children].map(c => c.getBoundingClientRect());"
        "  const inside = parts.every(r => r.top >= box.top - 1 && r.bottom <= box.bottom + 1);"
        "  return navigator.language + '|' + (inside && panic.scrollHeight <= panic.clientHeight + "
        "1) +"
        "         '|' + panic.textContent; })()");
    QString seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen = testsupport::evaluate(view, panel).toString()).contains('|'),
                             30000);
    const QStringList parts = seen.split('|');
    QCOMPARE(parts.value(0), QStringLiteral("zh-CN"));
    QCOMPARE(parts.value(1), QStringLiteral("true")); // nothing cut off
    QVERIFY2(parts.value(2).contains(QStringLiteral("出了些问题")), qPrintable(seen));

    // Requests from the view ask for Chinese too.
    fx_->serve("/plain.html", "<title>plain</title>");
    fx_->w().browser->setAddress(fx_->server().origin() + "/plain.html");
    QTRY_COMPARE_WITH_TIMEOUT(view->title(), QStringLiteral("plain"), 15000);
    const auto headers = fx_->server().lastHeaders();
    const auto language = headers.find("Accept-Language");
    QVERIFY(language != headers.end());
    QVERIFY2(language->second.starts_with("zh-CN"), language->second.c_str());
}

int main(int argc, char** argv) {
    return testsupport::runWindowTests<PreviewTest>(argc, argv);
}

#include "preview_test.moc"
