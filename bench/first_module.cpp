// Double-click → the first module's first frame on screen, in a fresh process.
//   cold: the search starts the moment the window shows, the double-click as
//         soon as the row is there;
//   warm: the program is open 5 s before the search, as when a person types;
//   plain: as cold, but the row is a plain red page, not a module: what a
//          fresh engine takes to show anything (the floor of cold).
// Prints the milliseconds from the double-click until the view's pixels turn
// red. bench/run.sh runs it several times and takes the median.
// With "breakdown", prints instead where the time went, from the process's
// start: the window, the player page's load and its frame's, Ruffle's files and its start,
// the double-click, the movie's request through the gateway, its first frame
// (the page's own timelines, which it sends to the test server, beside the
// benchmark's clock).
//
// Usage: first_module cold|warm|plain [breakdown]

#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "tests/support/local_server.h"
#include "tests/support/screen_colour.h"
#include "tests/support/swf.h"
#include "ui/browser_view.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool isRed(QWidget* view) {
    return testsupport::showsColour(view, 0xFF0000);
}

// Milliseconds since the epoch, the clock the page's timeline is on.
double epochMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The player page's timeline and that of its frame that plays, as [what,
// when] pairs, epoch milliseconds, sent by the frame to the module's own host
// (the one place it may send to while it plays).
constexpr char kSendTimeline[] = R"((() => {
  const out = [];
  const add = (w, page) => {
    const p = w.performance, t = p.timeOrigin;
    const nav = p.getEntriesByType("navigation")[0];
    if (nav) out.push([page + " asked for", t + nav.startTime],
                      [page + " received", t + nav.responseEnd],
                      [page + " loaded", t + nav.loadEventEnd]);
    for (const r of p.getEntriesByType("resource")) {
      const name = r.name.replace("http://swfscout.localhost/", "").slice(0, 60);
      out.push([name + " asked for", t + r.startTime], [name + " received", t + r.responseEnd]);
    }
    for (const m of p.getEntriesByType("mark"))
      if (["play", "ready Ruffle", "Ruffle compiled", "Ruffle ready", "movie loaded"].includes(m.name))
        out.push([m.name, t + m.startTime]);
  };
  add(window, "player page");
  const frame = window.playing();
  add(frame, "its frame");
  frame.fetch("http://m.test/timeline", { method: "POST", body: JSON.stringify(out) });
})())";

} // namespace

int main(int argc, char** argv) {
    const double start = epochMs();
    const std::string mode = argc > 1 ? argv[1] : "cold";
    const bool breakdown = argc > 2 && std::string(argv[2]) == "breakdown";
    ui::Startup startup(argc, argv);
    testsupport::LocalServer server;
    std::mutex mutex;
    std::string timeline;
    server.http().Post(R"([\s\S]*/timeline)",
                       [&](const httplib::Request& req, httplib::Response& res) {
                           const std::lock_guard lock(mutex);
                           timeline = req.body;
                           res.status = 204;
                       });
    const std::string movie = testsupport::solidColourSwf(0xFF0000);
    server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        if (req.target.find("/red.html") != std::string::npos)
            res.set_content("<body style=\"background: #f00\"></body>", "text/html");
        else if (req.target.find(".swf") != std::string::npos)
            res.set_content(movie, "application/x-shockwave-flash");
        else if (mode == "plain")
            res.set_content("<embed src=\"http://m.test/red.html?.swf\">", "text/html");
        else
            res.set_content("<embed src=\"http://m.test/a.swf\">", "text/html");
    });
    const testsupport::ProxyThrough proxy(server);

    std::vector<std::pair<std::string, double>> steps;
    auto w = ui::openMainWindow(startup.player());
    if (!QTest::qWaitForWindowExposed(w->window.get())) return 1;
    steps.emplace_back("window shown", epochMs());
    if (mode == "warm") QTest::qWait(5000);
    QTest::keyClick(w->numberBox, Qt::Key_Return);
    QCoreApplication::processEvents(); // the row is there
    const QPoint row = w->list->rowRect(0).center();
    steps.emplace_back("double-click", epochMs());
    const auto t0 = Clock::now();
    QTest::mouseDClick(w->list->viewport(), Qt::LeftButton, {}, row);
    while (!isRed(w->browser)) {
        QTest::qWait(5);
        if (Clock::now() - t0 > std::chrono::seconds{30}) return 1;
    }
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    steps.emplace_back("first frame on screen", epochMs());
    if (!breakdown) {
        std::printf("%.0f\n", total);
        return 0;
    }

    w->browser->runScript(kSendTimeline);
    const auto asked = Clock::now();
    for (;;) {
        {
            const std::lock_guard lock(mutex);
            if (!timeline.empty()) break;
        }
        if (Clock::now() - asked > std::chrono::seconds{10}) return 1;
        QTest::qWait(5);
    }
    for (const QJsonValue entry :
         QJsonDocument::fromJson(QByteArray::fromStdString(timeline)).array())
        steps.emplace_back(entry[0].toString().toStdString(), entry[1].toDouble());
    std::stable_sort(steps.begin(), steps.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    const double click = std::find_if(steps.begin(), steps.end(), [](const auto& s) {
                             return s.first == "double-click";
                         })->second;
    for (const auto& [what, when] : steps)
        std::printf("| %s | %.0f ms | %+.0f ms |\n", what.c_str(), when - start, when - click);
    return 0;
}
