// Many previews one after another: nine modules on two hosts, played in turn
// by double-clicks, each until the view shows its colour. Prints the time of
// each preview (median, 99th percentile, slowest, and which took over 0.3 s)
// and the memory of the program with its web engine processes after the 50th
// preview and after the last one.
//
// Usage: previews_bench [count]   (default 1000)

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

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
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
    std::printf("| %d previews, 9 modules on 2 hosts | median %.0f ms, 99th percentile %.0f ms, "
                "slowest %.0f ms | over 0.3 s: %s | %.0f MiB after 50 | %.0f MiB after %d | "
                "%+.0f MiB (program %+.0f MiB) |\n",
                count, warm[warm.size() / 2], p99, warm.back(),
                slow.empty() ? "none" : slow.c_str(), after50 / 1024.0, last / 1024.0, count,
                (last - after50) / 1024.0, (programLast - programAfter50) / 1024.0);
    return 0;
}
