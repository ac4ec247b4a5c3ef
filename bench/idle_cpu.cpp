// The CPU the program takes while nothing plays: its window open, the view
// blank, measured over 10 s once it has settled, the program and every web
// engine process counted. Beside it, in a process of its own, the floor: a
// bare web view of the same size showing a blank page. And what a movie of one
// still frame costs, beside a plain page of the same colour shown in the view.
//
// Usage: idle_cpu program|bare|still|plain

#include "bench/window_support.h"
#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "tests/support/local_server.h"
#include "tests/support/screen_colour.h"
#include "tests/support/swf.h"
#include "ui/browser_view.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QTest>
#include <QWebEngineView>
#include <cstdio>
#include <string>

namespace {

using bench::Clock;
using bench::msSince;
using bench::require;

constexpr int kSettleMs = 5000;
constexpr int kMeasureMs = 10000;

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "program";
    const bool bare = mode == "bare";
    ui::Startup startup(argc, argv);
    double share = 0;
    if (mode == "still" || mode == "plain") {
        // The first row plays a movie of one red frame, the second shows a red page.
        testsupport::LocalServer server;
        const std::string movie = testsupport::solidColourSwf(0xFF0000);
        server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
            if (req.path.ends_with(".swf"))
                res.set_content(movie, "application/x-shockwave-flash");
            else if (req.path.ends_with("/page.html"))
                res.set_content("<body style=\"background: #f00\"></body>", "text/html");
            else
                res.set_content("<embed src=\"http://m.test/still.swf\">"
                                "<a href=\"http://m.test/page.html?.swf\">",
                                "text/html");
        });
        const testsupport::ProxyThrough proxy(server);
        auto w = ui::openMainWindow(startup.player());
        require(QTest::qWaitForWindowExposed(w->window.get()), "the window shows");
        QTest::keyClick(w->numberBox, Qt::Key_Return);
        QCoreApplication::processEvents(); // the rows are there
        require(w->list->rowCount() == 2, "two rows");
        const QPoint row = w->list->rowRect(mode == "still" ? 0 : 1).center();
        QTest::mouseDClick(w->list->viewport(), Qt::LeftButton, {}, row);
        require(
            QTest::qWaitFor([&] { return testsupport::showsColour(w->browser, 0xFF0000); }, 60000),
            "the view turns red");
        QTest::qWait(kSettleMs);
        share = bench::treeCpuShare(kMeasureMs);
        std::printf("| %s | %.1f %% of a core |\n",
                    mode == "still" ? "the program playing a movie of one still frame"
                                    : "the program showing a plain page of that colour",
                    100 * share);
        return 0;
    }
    if (bare) {
        QWebEngineView view;
        view.resize(385, 232);
        bool loaded = false;
        QObject::connect(&view, &QWebEngineView::loadFinished, [&] { loaded = true; });
        view.setUrl(QUrl(QStringLiteral("about:blank")));
        view.show();
        require(QTest::qWaitFor([&] { return loaded; }, 60000), "the blank page loads");
        QTest::qWait(kSettleMs);
        share = bench::treeCpuShare(kMeasureMs);
    } else {
        auto w = ui::openMainWindow(startup.player());
        require(QTest::qWaitForWindowExposed(w->window.get()), "the window shows");
        require(QTest::qWaitFor([&] { return w->browser->engineView() != nullptr; }, 60000),
                "the web engine starts");
        QTest::qWait(kSettleMs); // the blank player page loads and readies Ruffle
        require(testsupport::showsColour(w->browser, 0xFFFFFF), "the view is blank");
        share = bench::treeCpuShare(kMeasureMs);
    }
    std::printf("| %s | %.1f %% of a core |\n",
                bare ? "a bare web view showing a blank page (the floor)"
                     : "the program, its view blank",
                100 * share);
    return 0;
}
