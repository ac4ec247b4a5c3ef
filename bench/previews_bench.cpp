// Many previews one after another: nine modules on two hosts, played in turn
// by double-clicks, each until the view shows its colour. Prints the time of
// each preview (median, 99th percentile, slowest, and which took over 0.3 s)
// and the memory of the program with its web engine processes after the 50th
// preview and after the last one; and the first play in each new frame of the
// player page beside the others, with a pause.
// With a pause, each double-click comes that long after the last colour
// showed, as a person looks at each module a moment.
//
// Usage: previews_bench [count] [pause ms]   (default 1000, none)

#include "bench/window_support.h"
#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "tests/support/local_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/screen_colour.h"
#include "tests/support/swf.h"
#include "ui/browser_view.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QScreen>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF,
                                      0x00FFFF, 0x800000, 0x008000, 0x000080};
constexpr int kModules = 9;

bool shows(QWidget* view, std::uint32_t rgb) {
    return testsupport::showsColour(view, static_cast<QRgb>(rgb));
}

// The plays so far in the frame of the player page that plays (each marks
// its start on the frame's timeline), or 0 if that cannot be read.
int playsInFrame(ui::BrowserView* browser) {
    auto* view = qobject_cast<QWebEngineView*>(browser->engineView());
    if (view == nullptr) return 0;
    int plays = -1;
    view->page()->runJavaScript(
        QStringLiteral("window.playing().performance.getEntriesByName('play').length"),
        [&plays](const QVariant& v) { plays = v.toInt(); });
    bench::waitInEventLoop([&] { return plays >= 0; }, 10000);
    return std::max(plays, 0);
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int pauseMs = argc > 2 ? std::atoi(argv[2]) : 0;
    ui::Startup startup(argc, argv);
    testsupport::LocalServer server;
    std::string page;
    for (int i = 0; i < kModules; ++i)
        page += "<embed src=\"http://" + std::string(i % 2 ? "b" : "a") + ".example/" +
                std::to_string(i) + ".swf\">";
    server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        const auto slash = req.target.rfind('/');
        if (req.target.ends_with(".swf"))
            res.set_content(testsupport::solidColourSwf(
                                kColours[std::stoi(req.target.substr(slash + 1)) % kModules]),
                            "application/x-shockwave-flash");
        else
            res.set_content(page, "text/html");
    });
    const testsupport::ProxyThrough proxy(server);

    auto w = ui::openMainWindow(startup.player());
    if (!QTest::qWaitForWindowExposed(w->window.get())) return 1;
    QTest::keyClick(w->numberBox, Qt::Key_Return);
    QCoreApplication::processEvents();
    if (w->list->rowCount() != kModules) return 1;

    std::vector<double> ms;
    std::vector<double> firstInFrame, others; // counted from the second preview
    long long after50 = 0;
    long long programAfter50 = 0;
    for (int n = 0; n < count; ++n) {
        const int row = n % kModules;
        const auto t0 = Clock::now();
        QTest::mouseDClick(w->list->viewport(), Qt::LeftButton, {}, w->list->rowRect(row).center());
        while (!shows(w->browser, kColours[row])) {
            QTest::qWait(2);
            if (Clock::now() - t0 > std::chrono::seconds{30}) {
                std::fprintf(stderr, "previews_bench: preview %d never showed\n", n);
                return 1;
            }
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Looked at only with a pause: back to back, each preview follows the
        // last at once.
        if (pauseMs > 0) {
            if (n > 0) (playsInFrame(w->browser) == 1 ? firstInFrame : others).push_back(ms.back());
            bench::waitInEventLoop([] { return false; }, pauseMs);
        }
        if (n + 1 == 50) {
            QTest::qWait(1000);
            after50 = testsupport::processTreeRssKiB();
            programAfter50 = testsupport::statusKiB("VmRSS:");
        }
    }
    QTest::qWait(1000);
    const long long last = testsupport::processTreeRssKiB();
    const long long programLast = testsupport::statusKiB("VmRSS:");
    std::vector<double> warm(ms.begin() + 1, ms.end());
    std::sort(warm.begin(), warm.end());
    const double p99 = warm[std::min(warm.size() - 1, warm.size() * 99 / 100)];
    std::string slow; // which previews (counted from 1) took over 0.3 s
    int slowCount = 0;
    for (std::size_t n = 1; n < ms.size(); ++n)
        if (ms[n] > 300) {
            if (++slowCount <= 12) slow += (slow.empty() ? "" : ", ") + std::to_string(n + 1);
        }
    if (slowCount > 12) slow += ", … (" + std::to_string(slowCount) + " in all)";
    const std::string pause = pauseMs > 0 ? ", " + std::to_string(pauseMs) + " ms apart" : "";
    std::printf("| %d previews, 9 modules on 2 hosts%s | median %.0f ms, 99th percentile %.0f ms, "
                "slowest %.0f ms | over 0.3 s: %s | %.0f MiB after 50 | %.0f MiB after %d | "
                "%+.0f MiB (program %+.0f MiB) |\n",
                count, pause.c_str(), warm[warm.size() / 2], p99, warm.back(),
                slow.empty() ? "none" : slow.c_str(), after50 / 1024.0, last / 1024.0, count,
                (last - after50) / 1024.0, (programLast - programAfter50) / 1024.0);
    if (!firstInFrame.empty() && !others.empty())
        std::printf("| the first play in a new frame%s | median %.0f ms, slowest %.0f ms (%zu) | "
                    "the other plays: median %.0f ms, slowest %.0f ms (%zu) |\n",
                    pause.c_str(), bench::median(firstInFrame),
                    *std::max_element(firstInFrame.begin(), firstInFrame.end()),
                    firstInFrame.size(), bench::median(others),
                    *std::max_element(others.begin(), others.end()), others.size());
    return 0;
}
