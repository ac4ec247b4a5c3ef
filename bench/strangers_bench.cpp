// Local peers without the gateway's credential, a thousand at once, while the
// user previews modules: first trickling request heads a byte a second, then
// announcing 8 MiB bodies and sending them. Prints, for each, how long a
// preview took meanwhile against one without them in the same run, and how
// much the program grew (its peak resident memory against before the flood).
//
// Usage: strangers_bench [connections]   (default 1000)

#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "player/player_host.h"
#include "tests/support/gateway_flood.h"
#include "tests/support/local_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/screen_colour.h"
#include "tests/support/swf.h"
#include "ui/browser_view.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QScreen>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kColours[] = {0xFF0000, 0x0000FF};

bool shows(QWidget* view, std::uint32_t rgb) {
    return testsupport::showsColour(view, static_cast<QRgb>(rgb));
}

// Previews row \p row; \returns the milliseconds until its colour shows, or -1.
double preview(ui::MainWindow& w, int row) {
    const auto t0 = Clock::now();
    QTest::mouseDClick(w.list->viewport(), Qt::LeftButton, {}, w.list->rowRect(row).center());
    while (!shows(w.browser, kColours[row])) {
        QTest::qWait(2);
        if (Clock::now() - t0 > std::chrono::seconds{30}) return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
    const int connections = argc > 1 ? std::atoi(argv[1]) : 1000;
    ui::Startup startup(argc, argv);
    testsupport::LocalServer server;
    server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        if (req.target.ends_with("/0.swf"))
            res.set_content(testsupport::solidColourSwf(kColours[0]),
                            "application/x-shockwave-flash");
        else if (req.target.ends_with("/1.swf"))
            res.set_content(testsupport::solidColourSwf(kColours[1]),
                            "application/x-shockwave-flash");
        else
            res.set_content(
                "<embed src=\"http://a.example/0.swf\"><embed src=\"http://b.example/1.swf\">",
                "text/html");
    });
    const testsupport::ProxyThrough proxy(server);

    auto w = ui::openMainWindow(startup.player());
    if (!QTest::qWaitForWindowExposed(w->window.get())) return 1;
    QTest::keyClick(w->numberBox, Qt::Key_Return);
    QCoreApplication::processEvents();
    const int port = startup.player().port();
    if (w->list->rowCount() != 2 || port <= 0) return 1;
    // Warm: the engine has started and played both once.
    if (preview(*w, 0) < 0 || preview(*w, 1) < 0) return 1;
    const double alone = preview(*w, 0);

    int row = 1;
    for (const auto kind :
         {testsupport::GatewayFlood::Kind::Trickle, testsupport::GatewayFlood::Kind::Bodies}) {
        QTest::qWait(1000);
        const testsupport::PeakGrowth growth;
        double meanwhile = -1;
        long opened = 0;
        {
            testsupport::GatewayFlood flood(port, connections, kind);
            QTest::qWait(3000); // the flood at its height
            meanwhile = preview(*w, row);
            QTest::qWait(3000);
            opened = flood.opened();
        }
        const long long grown = growth.kib();
        if (meanwhile < 0) {
            std::fprintf(stderr, "strangers_bench: the preview never showed\n");
            return 1;
        }
        std::printf("| %d strangers %s (%ld connections in all) | preview meanwhile %.0f ms (alone "
                    "%.0f ms) "
                    "| program %+.1f MiB at its peak | goal 1 s, +32 MiB |\n",
                    connections,
                    kind == testsupport::GatewayFlood::Kind::Trickle ? "trickling heads"
                                                                     : "sending 8 MiB bodies",
                    opened, meanwhile, alone, grown / 1024.0);
        row = 1 - row;
    }
    return 0;
}
