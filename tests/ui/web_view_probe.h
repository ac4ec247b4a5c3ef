#pragma once

// Looking into the browser view: its web view, what it shows, what its page says.

#include "player/gateway.h"
#include "tests/support/screen_colour.h"
#include "ui/browser_view.h"

#include <QColor>
#include <QTest>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <memory>

namespace testsupport {

/// The browser view's web view, once its engine has started.
inline QWebEngineView* webView(ui::BrowserView* browser) {
    return qobject_cast<QWebEngineView*>(browser->engineView());
}

/// Whether \p browser shows a blank page: about:blank or its player page with no
/// module, white on screen.
inline bool showsBlank(ui::BrowserView* browser) {
    QWebEngineView* view = webView(browser);
    if (view == nullptr) return false;
    const QUrl url = view->url();
    const bool blankPage = url == QUrl(QStringLiteral("about:blank")) ||
                           (url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery) ==
                                QUrl(QString::fromLatin1(player::kPlayerOrigin)) &&
                            url.path().endsWith(QLatin1String("/play.html")));
    return blankPage && screenColourAt(browser, browser->rect().center()) == QColor(Qt::white);
}

/// Runs \p script in \p view's page and \returns its result, once there is one
/// (nothing after 10 s).
inline QVariant evaluate(QWebEngineView* view, const QString& script) {
    // A result that comes after the wait (the page went meanwhile) lands here
    // harmlessly.
    struct Result {
        QVariant value;
        bool done = false;
    };
    const auto result = std::make_shared<Result>();
    view->page()->runJavaScript(script, [result](const QVariant& r) {
        result->value = r;
        result->done = true;
    });
    if (!QTest::qWaitFor([&] { return result->done; }, 10000)) return {};
    return result->value;
}

/// A script's expression for the document of the player page's frame that
/// plays (the player page holds its players in frames of itself), or null.
inline const QString kPlayingDocument =
    QStringLiteral("(window.playing && window.playing() && window.playing().document)");

/// Whether the player page in \p browser has its movie loaded: Ruffle knows
/// the movie's size and rate and shows its frames.
inline bool playerHasLoaded(ui::BrowserView* browser) {
    QWebEngineView* view = webView(browser);
    return view != nullptr && evaluate(view, QStringLiteral("(() => { const d = %1; const p = d && "
                                                            "d.querySelector('ruffle-player'); "
                                                            "return p ? p.readyState : 0; })()")
                                                 .arg(kPlayingDocument))
                                      .toInt() == 2;
}

/// Whether the idle player page in \p browser has readied Ruffle with its
/// warm-up movie (fetched and loaded) and let that player go: nothing plays.
inline bool playerIsReadyAndIdle(ui::BrowserView* browser) {
    QWebEngineView* view = webView(browser);
    return view != nullptr &&
           evaluate(view, QStringLiteral(
                              "(() => { const d = %1; return !!d && "
                              "d.defaultView.performance.getEntriesByType('resource').some(e => "
                              "e.name.endsWith('/blank.swf') && e.responseEnd > 0) && "
                              "!d.querySelector('ruffle-player') && d.readyState === 'complete' "
                              "&& document.readyState === 'complete'; })()")
                              .arg(kPlayingDocument))
               .toBool();
}

} // namespace testsupport
