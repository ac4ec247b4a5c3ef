// The next preview after a page that will not go: a page that keeps its main
// thread and 50 workers busy and holds a keepalive request open is previewed,
// then a module is double-clicked. Prints the time from the double-click to the
// module's first frame and the CPU the program and its engine processes take in
// the 2 s after it, each beside the same after a quiet page. Then the page the
// user chooses after a page that left 40 slow requests queued (kept alive): the time from
// the double-click to its document's request reaching its server, and to its
// first script running, beside the same after a quiet page.
//
// Usage: left_page [rounds]   (default 3)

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
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::median;
using bench::msSince;
using bench::require;
using bench::waitFor;

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    ui::Startup startup(argc, argv);
    testsupport::LocalServer server;
    // Held requests take a thread each: enough for all of them and the rest.
    server.http().new_task_queue = [] { return new httplib::ThreadPool(96); };
    std::atomic<int> running{0};
    std::atomic<bool> released{false};
    std::atomic<Clock::rep> chosenAsked{0}, chosenRan{0};
    const auto now = [] { return Clock::now().time_since_epoch().count(); };
    const std::string report =
        "const x = new XMLHttpRequest(); x.open('GET', '/running', false); x.send();";
    server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.target.substr(0, req.target.find('?'));
        if (path.ends_with(".swf")) {
            res.set_content(
                testsupport::solidColourSwf(path.ends_with("red.swf") ? 0xFF0000 : 0x0000FF),
                "application/x-shockwave-flash");
        } else if (req.target.ends_with("/running")) {
            ++running;
        } else if (req.target.starts_with("/slow")) {
            // Never answered while the user looks on.
            for (int i = 0; i < 600 && !released; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds{100});
        } else if (req.target.find("queued.html") != std::string::npos) {
            res.set_content("<script>" + report +
                                "for (let i = 0; i < 40; ++i) fetch('/slow?' + i, {keepalive: "
                                "true}).catch(() => {});</script>",
                            "text/html");
        } else if (req.target.find("chosen.html") != std::string::npos) {
            chosenAsked = now();
            res.set_content("<script src=\"/chosen.js\"></script>", "text/html");
        } else if (req.target.ends_with("/chosen.js")) {
            res.set_content("fetch('/chosen-ran');", "text/javascript");
        } else if (req.target.ends_with("/chosen-ran")) {
            chosenRan = now();
        } else if (req.target.find("busy.html") != std::string::npos) {
            res.set_content("<script>const spin = URL.createObjectURL(new Blob(['for (;;) {}']));"
                            "for (let i = 0; i < 50; ++i) new Worker(spin);"
                            "fetch('/held', {method: 'POST', body: 'x', keepalive: true});" +
                                report + "for (;;) {}</script>",
                            "text/html");
        } else if (req.target.find("quiet.html") != std::string::npos) {
            res.set_content("<script>" + report + "</script>", "text/html");
        } else {
            res.set_content("<embed src=\"http://pages.test/busy.html?x=.swf\">"
                            "<embed src=\"http://pages.test/quiet.html?x=.swf\">"
                            "<embed src=\"http://m.test/red.swf\">"
                            "<embed src=\"http://m.test/blue.swf\">"
                            "<embed src=\"http://pages.test/queued.html?x=.swf\">"
                            "<embed src=\"http://pages.test/chosen.html?x=.swf\">",
                            "text/html");
        }
    });
    server.http().Post("/held", [&](const httplib::Request&, httplib::Response&) {
        server.holdUntilReleased(std::chrono::seconds{120});
    });
    const testsupport::ProxyThrough proxy(server);

    auto w = ui::openMainWindow(startup.player());
    require(QTest::qWaitForWindowExposed(w->window.get()), "the window shows");
    QTest::keyClick(w->numberBox, Qt::Key_Return);
    require(w->list->rowCount() == 6, "six rows listed");
    const auto doubleClick = [&](int row) {
        QCoreApplication::processEvents();
        QTest::mouseDClick(w->list->viewport(), Qt::LeftButton, {}, w->list->rowRect(row).center());
    };
    std::vector<double> afterBusy, afterQuiet, cpuBusy, cpuQuiet;
    int module = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const int page : {0, 1}) {
            const int before = running;
            doubleClick(page);
            require(waitFor([&] { return running > before; }, 60000) < 60000, "the page runs");
            // Red and blue by turns: what shows is never the module before.
            const QRgb colour = module % 2 == 0 ? 0xFF0000 : 0x0000FF;
            const auto t0 = Clock::now();
            doubleClick(2 + module++ % 2);
            require(waitFor([&] { return testsupport::showsColour(w->browser, colour); }, 60000) <
                        60000,
                    "the module shows");
            (page == 0 ? afterBusy : afterQuiet).push_back(msSince(t0));
            (page == 0 ? cpuBusy : cpuQuiet).push_back(100 * bench::treeCpuShare(2000));
        }
    }
    // The page the user chose, after one that left 40 slow requests queued:
    // what did not come within the limit counts as the limit.
    constexpr int kLimitMs = 20000;
    std::vector<double> askedQueued, ranQueued, askedQuiet, ranQuiet;
    int held = 0; // pages that did not even run, held by what the one before left
    for (int r = 0; r < rounds; ++r) {
        for (const int page : {4, 1}) {
            const int before = running;
            doubleClick(page);
            held += waitFor([&] { return running > before; }, kLimitMs) >= kLimitMs;
            chosenAsked = 0;
            chosenRan = 0;
            const auto t0 = Clock::now();
            doubleClick(5);
            waitFor([&] { return chosenRan != 0; }, kLimitMs);
            const auto since = [&](Clock::rep at) {
                return at == 0 ? kLimitMs
                               : std::chrono::duration<double, std::milli>(
                                     Clock::time_point(Clock::duration(at)) - t0)
                                     .count();
            };
            (page == 4 ? askedQueued : askedQuiet).push_back(since(chosenAsked));
            (page == 4 ? ranQueued : ranQuiet).push_back(since(chosenRan));
        }
    }
    released = true;
    server.release();
    std::printf("| after | double-click → module's first frame | CPU in the 2 s after (%% of a "
                "core) |\n|---|---|---|\n");
    std::printf("| a page with 50 busy workers and a keepalive request | %.0f ms | %.0f %% |\n",
                median(afterBusy), median(cpuBusy));
    std::printf("| a quiet page (baseline) | %.0f ms | %.0f %% |\n", median(afterQuiet),
                median(cpuQuiet));
    std::printf("\n| after | double-click → the chosen page's document asked | → its first "
                "script ran |\n|---|---|---|\n");
    std::printf("| a page with 40 slow requests queued | %.0f ms | %.0f ms |\n",
                median(askedQueued), median(ranQueued));
    std::printf("| a quiet page (baseline) | %.0f ms | %.0f ms |\n", median(askedQuiet),
                median(ranQuiet));
    if (held > 0)
        std::printf("| (pages that did not run within %d s: %d of %d) | | |\n", kLimitMs / 1000,
                    held, 2 * rounds);
    return 0;
}
