// A busy movie on the renderer Ruffle gets here: it draws 1500 translucent
// circles anew each frame, as fast as the player lets it. Prints the frames a
// second the view shows (the page's animation frames, which Ruffle draws in)
// and the movie's own frames a second (ActionScript's, up to its 120).
//
// Usage: renderer_bench [webgl|canvas]
//   webgl:  the engine started with --ignore-gpu-blocklist, so that Ruffle gets
//           WebGL on a software rasterizer too (the program itself does not lift it)
//   canvas: WebGL switched off: Ruffle's canvas renderer, as on a machine without GL

#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "tests/support/local_server.h"
#include "ui/browser_view.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QWebEngineView>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "webgl";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") +
                (mode == "canvas" ? " --disable-webgl" : " --ignore-gpu-blocklist"));
    ui::Startup startup(argc, argv);
    std::ifstream file(SWFSCOUT_TEST_MOVIES "/probe.swf", std::ios::binary);
    std::stringstream movie;
    movie << file.rdbuf();
    if (movie.str().empty()) {
        std::fprintf(stderr, "renderer_bench: no probe.swf (the build makes it with haxe)\n");
        return 1;
    }
    testsupport::LocalServer server;
    server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        server.record(req);
        if (req.target.ends_with("/busy.swf"))
            res.set_content(movie.str(), "application/x-shockwave-flash");
        else if (req.target.find("uin=") != std::string::npos)
            res.set_content("<embed src=\"http://evil.example/busy.swf\">", "text/html");
        else
            res.set_content("", "text/plain");
    });
    const testsupport::ProxyThrough proxy(server);
    auto w = ui::openMainWindow(startup.player());
    if (!QTest::qWaitForWindowExposed(w->window.get())) return 1;
    QTest::qWait(3000); // the engine started
    QTest::keyClick(w->numberBox, Qt::Key_Return);
    QCoreApplication::processEvents();
    if (w->list->rowCount() != 1) return 1;
    QTest::mouseDClick(w->list->viewport(), Qt::LeftButton, {}, w->list->rowRect(0).center());
    // The view's frames over three seconds, counted in the player page's frame
    // that plays once the movie runs.
    auto* view = qobject_cast<QWebEngineView*>(w->browser->engineView());
    if (view == nullptr) return 1;
    QTest::qWait(1500);
    view->page()->runJavaScript(
        QStringLiteral("{ const w = window.playing(); w.viewFps = 0; let n = 0;"
                       "  const t0 = w.performance.now();"
                       "  const f = t => { n++; if (t - t0 < 3000) w.requestAnimationFrame(f);"
                       "                   else w.viewFps = n / ((t - t0) / 1000); };"
                       "  w.requestAnimationFrame(f); }"));
    double viewFps = 0;
    const bool counted = QTest::qWaitFor(
        [&] {
            view->page()->runJavaScript(QStringLiteral("window.playing().viewFps"),
                                        [&](const QVariant& v) { viewFps = v.toDouble(); });
            QTest::qWait(100);
            return viewFps > 0;
        },
        20000);
    if (!counted) {
        std::fprintf(stderr, "renderer_bench: the page counted no frames\n");
        return 1;
    }
    QString fps;
    const bool reported = QTest::qWaitFor(
        [&] {
            for (const auto& target : server.targets())
                if (target.starts_with("http://evil.example/report?"))
                    fps = QUrlQuery(QUrl(QString::fromStdString(target)))
                              .queryItemValue(QStringLiteral("fps"));
            return !fps.isEmpty();
        },
        60000);
    if (!reported) {
        std::fprintf(stderr, "renderer_bench: the movie never reported\n");
        return 1;
    }
    std::printf("| busy movie, %s | %.1f frames a second shown | the movie's own: %s |\n",
                mode == "canvas" ? "canvas renderer (WebGL off)"
                                 : "WebGL, the GPU blocklist lifted",
                viewFps, qPrintable(fps));
    return 0;
}
