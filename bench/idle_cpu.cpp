// The CPU the program takes while nothing plays: its window open, the view
// blank, measured over 10 s once it has settled, the program and every web
// engine process counted. Beside it, in a process of its own, the floor: a
// bare web view of the same size showing a blank page.
//
// Usage: idle_cpu program|bare

#include "bench/window_support.h"
#include "tests/support/screen_colour.h"
#include "ui/browser_view.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QTest>
#include <QWebEngineView>
#include <cstdio>
#include <cstring>

namespace {

using bench::Clock;
using bench::msSince;
using bench::require;

constexpr int kSettleMs = 5000;
constexpr int kMeasureMs = 10000;

} // namespace

int main(int argc, char** argv) {
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    const ui::Startup startup(argc, argv);
    double share = 0;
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
        auto w = ui::openMainWindow();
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
