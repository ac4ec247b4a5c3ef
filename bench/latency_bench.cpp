// The web at a link's latency: a page shown in the view fetches 30 small files
// (2 KB, no-store) one after another, then 30 at once. The link is a delaying
// forwarder in front of a stand-in web, both on loopback (this kernel has no
// netem): each new connection waits one RTT before it is connected onward,
// and every chunk is held RTT/2 each way.
//
// "program" shows the page through the program: the engine, the gateway, and
// the gateway's client through http_proxy = the link. "engine alone" shows it
// in a bare web view whose proxy is the link. Each measurement is a fresh
// process, the two alternating; the table has their medians, and how many
// connections crossed the link for the page.
//
// Usage: latency_bench [rounds] [RTT ms ...]      (default 5 rounds, RTT 50 and 0)
//        latency_bench --one program|bare RTT    (one measurement: "seq par connections")

#include "bench/window_support.h"
#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "tests/support/delayed_link.h"
#include "tests/support/local_server.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 30 files one after another, then 30 at once, then /done with both times.
const char kPage[] = R"(<!doctype html><title>latency</title><script>
(async () => {
  const get = (path) => fetch(path, {cache: 'no-store'}).then(r => r.text());
  const t0 = performance.now();
  for (let i = 0; i < 30; ++i) await get('/seq/' + i);
  const t1 = performance.now();
  await Promise.all([...Array(30).keys()].map(i => get('/par/' + i)));
  const t2 = performance.now();
  fetch('/done?seq=' + Math.round(t1 - t0) + '&par=' + Math.round(t2 - t1));
})();
</script>)";
constexpr char kPageAddress[] = "http://web.test/page.html?x=.swf";

int measureOnce(int argc, char** argv, bool bare, std::chrono::milliseconds rtt) {
    testsupport::LocalServer web;
    // As a web server does: its connections stay.
    web.http().set_keep_alive_max_count(1000);
    web.http().set_keep_alive_timeout(60);
    const std::string file(2048, 'x');
    std::atomic<int> seq{-1}, par{-1};
    web.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        if (req.path.find("/seq/") != std::string::npos ||
            req.path.find("/par/") != std::string::npos) {
            res.set_content(file, "text/plain");
        } else if (req.path.ends_with("/done")) {
            seq = std::atoi(req.get_param_value("seq").c_str());
            par = std::atoi(req.get_param_value("par").c_str());
        } else if (req.path.ends_with("/page.html")) {
            res.set_content(kPage, "text/html");
        } else { // the search's page: one row, the page
            res.set_content(std::string("<embed src=\"") + kPageAddress + "\">", "text/html");
        }
    });
    testsupport::DelayedLink link(web.port(), rtt);
    const std::string linkOrigin = "http://127.0.0.1:" + std::to_string(link.port());

    const auto measured = [&] { return par >= 0; };
    int before = 0; // connections that were not the page's
    if (bare) {
        // The engine alone: its proxy is the link, loopback not exempt; as
        // root no sandbox, as in the program.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                QByteArray::fromStdString("--proxy-server=" + linkOrigin +
                                          " --proxy-bypass-list=<-loopback> --disable-gpu" +
                                          (::geteuid() == 0 ? " --no-sandbox" : "")));
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QApplication app(argc, argv);
        QWebEngineProfile profile; // off the record, as the program's
        QWebEngineView view;
        view.setPage(new QWebEnginePage(&profile, &view));
        view.resize(385, 232);
        view.show();
        view.setUrl(QUrl(QString::fromLatin1(kPageAddress)));
        bench::require(bench::waitInEventLoop(measured, 120000), "the page measures");
        view.setPage(nullptr);
    } else {
        const testsupport::ScopedEnv proxy("http_proxy", linkOrigin);
        const testsupport::ScopedEnv noProxy("no_proxy", "");
        const testsupport::ScopedEnv noProxyUpper("NO_PROXY", "");
        ui::Startup startup(argc, argv);
        auto w = ui::openMainWindow(startup.player());
        bench::require(QTest::qWaitForWindowExposed(w->window.get()), "the window shows");
        QTest::keyClick(w->numberBox, Qt::Key_Return);
        bench::require(bench::waitInEventLoop([&] { return w->list->rowCount() == 1; }, 60000),
                       "one row listed");
        before = link.connections(); // the search's
        QCoreApplication::processEvents();
        QTest::mouseDClick(w->list->viewport(), Qt::LeftButton, {}, w->list->rowRect(0).center());
        bench::require(bench::waitInEventLoop(measured, 120000), "the page measures");
    }
    std::printf("%d %d %d\n", seq.load(), par.load(), link.connections() - before);
    return 0;
}

struct Figures {
    double seq = -1, par = -1, connections = -1;
};

Figures runChild(const std::string& self, const char* mode, int rtt) {
    const std::string command = self + " --one " + mode + " " + std::to_string(rtt);
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
    Figures f;
    char line[256];
    while (out && std::fgets(line, sizeof line, out.get()) != nullptr)
        std::sscanf(line, "%lf %lf %lf", &f.seq, &f.par, &f.connections);
    bench::require(f.par >= 0, "a measurement");
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--one") {
        int childArgc = 1;
        return measureOnce(childArgc, argv, std::string(argv[2]) == "bare",
                           std::chrono::milliseconds{std::atoi(argv[3])});
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<int> rtts;
    for (int i = 2; i < argc; ++i)
        rtts.push_back(std::atoi(argv[i]));
    if (rtts.empty()) rtts = {50, 0};

    std::printf("| link | one after another: program / engine alone | all at once: program / "
                "engine alone | connections over the link: program / engine alone |\n"
                "|---|---|---|---|\n");
    for (const int rtt : rtts) {
        std::vector<double> seq[2], par[2], conns[2];
        for (int r = 0; r < rounds; ++r) {
            for (const int bare : {0, 1}) {
                const Figures f = runChild(argv[0], bare ? "bare" : "program", rtt);
                seq[bare].push_back(f.seq);
                par[bare].push_back(f.par);
                conns[bare].push_back(f.connections);
            }
        }
        using bench::median;
        std::printf("| http, RTT %d ms | %.0f / %.0f ms = %.2f× | %.0f / %.0f ms = %.2f× | %.0f / "
                    "%.0f |\n",
                    rtt, median(seq[0]), median(seq[1]), median(seq[0]) / median(seq[1]),
                    median(par[0]), median(par[1]), median(par[0]) / median(par[1]),
                    median(conns[0]), median(conns[1]));
        std::fflush(stdout);
    }
    return 0;
}
