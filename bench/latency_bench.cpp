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
// Over TLS ("https": HTTP/1.1, "h2": HTTP/2) the stand-in web is Node's
// (bench/web_server.js) at https://web.test:PORT, the link in front of it and
// no proxy: each measurement runs in a mount namespace of its own where
// web.test is 127.0.0.1 and the system's CA bundle holds the run's own
// authority (tests/support/with_test_ca.sh); the bare view trusts that
// authority's key (--ignore-certificate-errors-spki-list). "hang" (http): a
// page holds six endless answers of web.test, then fetches a small file of
// other.test, timed (the "all at once" column).
//
// Usage: latency_bench [rounds] [RTT ms ...] [http|https|h2|hang ...]
//          (default 5 rounds, RTT 50 and 0, http)
//        latency_bench --one program|bare RTT KIND  (one measurement: "seq par connections")

#include "bench/window_support.h"
#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "tests/support/delayed_link.h"
#include "tests/support/local_server.h"
#include "tests/support/node_process.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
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
constexpr char kHangAddress[] = "http://web.test/hang.html?x=.swf";

// Six answers of web.test that never end, then one small file of other.test.
const char kHangPage[] = R"(<!doctype html><title>hang</title><script>
(async () => {
  for (let i = 0; i < 6; ++i) fetch('/endless/' + i).then(r => r.body.getReader().read());
  await new Promise(r => setTimeout(r, 1500));
  const other = 'http://other.test';
  const t0 = performance.now();
  await fetch(other + '/small', {cache: 'no-store'}).then(r => r.text());
  const t = performance.now() - t0;
  fetch(other + '/done?seq=0&par=' + Math.round(t), {mode: 'no-cors'});
})();
</script>)";

// Node's stand-in web over TLS, for as long as the object lives; reads what
// its page measured off its output.
class TlsWeb {
public:
    TlsWeb(const std::string& mode, std::atomic<int>& seq, std::atomic<int>& par)
        : process_(SWFSCOUT_NODE, SWFSCOUT_WEB_SERVER, arguments(mode),
                   [&seq, &par](const std::string& line) {
                       int s = 0, p = 0;
                       if (std::sscanf(line.c_str(), "done %d %d", &s, &p) == 2) {
                           seq = s;
                           par = p;
                       }
                   }) {
        bench::require(process_.port() > 0, "Node's web");
    }
    [[nodiscard]] int port() const { return process_.port(); }

private:
    // Its mode, the run's key and certificate, and the page, written beside them.
    static std::vector<std::string> arguments(const std::string& mode) {
        const char* tls = std::getenv("SWFSCOUT_TEST_TLS_DIR");
        bench::require(tls != nullptr, "the run's authority (with_test_ca.sh)");
        const std::string dir = tls;
        std::FILE* page = std::fopen((dir + "/page.html").c_str(), "w");
        bench::require(page != nullptr, "the page written");
        std::fputs(kPage, page);
        std::fclose(page);
        return {mode, dir + "/key.pem", dir + "/cert.pem", dir + "/page.html"};
    }
    testsupport::NodeProcess process_;
};

// Shows \p address in a bare web view with the engine's \p flags, until \p measured.
void showAlone(int argc, char** argv, const QByteArray& flags, const QString& address,
               const std::function<bool()>& measured) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            flags + " --disable-gpu" + (::geteuid() == 0 ? " --no-sandbox" : ""));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineProfile profile; // off the record, as the program's
    QWebEngineView view;
    view.setPage(new QWebEnginePage(&profile, &view));
    view.resize(385, 232);
    view.show();
    view.setUrl(QUrl(address));
    bench::require(bench::waitInEventLoop(measured, 120000), "the page measures");
    view.setPage(nullptr);
}

// Searches in the program, as a person would, and double-clicks the one row it
// lists, until \p measured; \p listed runs once the row is there.
void showThroughProgram(int argc, char** argv, const std::function<bool()>& measured,
                        const std::function<void()>& listed = {}) {
    ui::Startup startup(argc, argv);
    auto w = ui::openMainWindow(startup.player());
    bench::require(QTest::qWaitForWindowExposed(w->window.get()), "the window shows");
    QTest::keyClick(w->numberBox, Qt::Key_Return);
    bench::require(bench::waitInEventLoop([&] { return w->list->rowCount() == 1; }, 60000),
                   "one row listed");
    if (listed) listed();
    QCoreApplication::processEvents();
    QTest::mouseDClick(w->list->viewport(), Qt::LeftButton, {}, w->list->rowRect(0).center());
    bench::require(bench::waitInEventLoop(measured, 120000), "the page measures");
}

int measureOverTls(int argc, char** argv, bool bare, std::chrono::milliseconds rtt,
                   const std::string& kind);

int measureOnce(int argc, char** argv, bool bare, std::chrono::milliseconds rtt,
                const std::string& kind) {
    if (kind != "http" && kind != "hang") return measureOverTls(argc, argv, bare, rtt, kind);
    const bool hang = kind == "hang";
    const char* pageAddress = hang ? kHangAddress : kPageAddress;
    testsupport::LocalServer web;
    // As a web server does: its connections stay. (Beside six endless answers,
    // each of which holds one of its few threads, a connection is not kept.)
    web.http().set_keep_alive_max_count(hang ? 1 : 1000);
    web.http().set_keep_alive_timeout(60);
    const std::string file(2048, 'x');
    std::atomic<int> seq{-1}, par{-1};
    std::atomic<bool> ending{false};
    web.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Access-Control-Allow-Origin", "*");
        if (req.path.find("/endless/") != std::string::npos) {
            res.set_chunked_content_provider(
                "text/plain", [&](std::size_t, httplib::DataSink& sink) {
                    sink.write("x", 1);
                    while (!ending)
                        std::this_thread::sleep_for(std::chrono::milliseconds{10});
                    return false;
                });
        } else if (req.path.ends_with("/small")) {
            res.set_content(file, "text/plain");
        } else if (req.path.ends_with("/hang.html")) {
            res.set_content(kHangPage, "text/html");
        } else if (req.path.find("/seq/") != std::string::npos ||
                   req.path.find("/par/") != std::string::npos) {
            res.set_content(file, "text/plain");
        } else if (req.path.ends_with("/done")) {
            seq = std::atoi(req.get_param_value("seq").c_str());
            par = std::atoi(req.get_param_value("par").c_str());
        } else if (req.path.ends_with("/page.html")) {
            res.set_content(kPage, "text/html");
        } else { // the search's page: one row, the page
            res.set_content(std::string("<embed src=\"") + pageAddress + "\">", "text/html");
        }
    });
    // The endless answers end before the server does.
    const struct Ending {
        std::atomic<bool>& ending;
        ~Ending() { ending = true; }
    } endAnswers{ending};
    testsupport::DelayedLink link(web.port(), rtt);
    const std::string linkOrigin = "http://127.0.0.1:" + std::to_string(link.port());

    const auto measured = [&] { return par >= 0; };
    int before = 0; // connections that were not the page's
    if (bare) {
        // The engine alone: its proxy is the link, loopback not exempt; as
        // root no sandbox, as in the program.
        showAlone(argc, argv,
                  QByteArray::fromStdString("--proxy-server=" + linkOrigin +
                                            " --proxy-bypass-list=<-loopback>"),
                  QString::fromLatin1(pageAddress), measured);
    } else {
        const testsupport::ScopedEnv proxy("http_proxy", linkOrigin);
        const testsupport::ScopedEnv noProxy("no_proxy", "");
        const testsupport::ScopedEnv noProxyUpper("NO_PROXY", "");
        showThroughProgram(argc, argv, measured,
                           [&] { before = link.connections(); }); // the search's
    }
    std::printf("%d %d %d\n", seq.load(), par.load(), link.connections() - before);
    return 0;
}

// The same over TLS: Node's web behind the link, reached by name, no proxy.
int measureOverTls(int argc, char** argv, bool bare, std::chrono::milliseconds rtt,
                   const std::string& kind) {
    std::atomic<int> seq{-1}, par{-1};
    TlsWeb web(kind == "h2" ? "h2" : "h1", seq, par);
    testsupport::DelayedLink link(web.port(), rtt);
    const std::string address =
        "https://web.test:" + std::to_string(link.port()) + "/page.html?x=.swf";
    const auto measured = [&] { return par >= 0; };
    if (bare) {
        // The run's own authority, trusted by its key as a browser trusts its
        // store: a certificate error accepted page by page would cost the
        // engine its kept connections.
        const char* spki = std::getenv("SWFSCOUT_TEST_SPKI");
        bench::require(spki != nullptr, "the authority's key hash");
        showAlone(argc, argv, QByteArray("--ignore-certificate-errors-spki-list=") + spki,
                  QString::fromStdString(address), measured);
    } else {
        // The search's page, plainly through http_proxy; the page itself directly.
        testsupport::LocalServer search;
        search.onAnyGet([&](const httplib::Request&, httplib::Response& res) {
            res.set_content("<embed src=\"" + address + "\">", "text/html");
        });
        const testsupport::ScopedEnv proxy("http_proxy", search.origin());
        const testsupport::ScopedEnv noProxy("no_proxy", "");
        showThroughProgram(argc, argv, measured);
    }
    std::printf("%d %d %d\n", seq.load(), par.load(), link.connections());
    return 0;
}

struct Figures {
    double seq = -1, par = -1, connections = -1;
};

Figures runChild(const std::string& self, const char* mode, int rtt, const std::string& kind) {
    // Over TLS, in a namespace of its own that trusts the run's authority.
    const std::string command =
        (kind == "http" || kind == "hang" ? std::string()
                                          : "SWFSCOUT_TEST_HOSTS='web.test' " SWFSCOUT_WITH_TEST_CA
                                            " ") +
        self + " --one " + mode + " " + std::to_string(rtt) + " " + kind;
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
    if (argc == 5 && std::string(argv[1]) == "--one") {
        int childArgc = 1;
        return measureOnce(childArgc, argv, std::string(argv[2]) == "bare",
                           std::chrono::milliseconds{std::atoi(argv[3])}, argv[4]);
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<int> rtts;
    std::vector<std::string> kinds;
    for (int i = 2; i < argc; ++i) {
        if (std::isdigit(static_cast<unsigned char>(argv[i][0])) != 0)
            rtts.push_back(std::atoi(argv[i]));
        else
            kinds.emplace_back(argv[i]);
    }
    if (rtts.empty()) rtts = {50, 0};
    if (kinds.empty()) kinds = {"http"};

    std::printf("| link | one after another: program / engine alone | all at once: program / "
                "engine alone | connections over the link: program / engine alone |\n"
                "|---|---|---|---|\n");
    for (const std::string& kind : kinds)
        for (const int rtt : rtts) {
            std::vector<double> seq[2], par[2], conns[2];
            for (int r = 0; r < rounds; ++r) {
                for (const int bare : {0, 1}) {
                    const Figures f = runChild(argv[0], bare ? "bare" : "program", rtt, kind);
                    seq[bare].push_back(f.seq);
                    par[bare].push_back(f.par);
                    conns[bare].push_back(f.connections);
                }
            }
            using bench::median;
            // "program / engine alone = ratio", or "—" for a column the page does not time.
            const auto pair = [](double program, double alone) {
                if (alone <= 0) return std::string("—");
                char text[96];
                std::snprintf(text, sizeof text, "%.0f / %.0f ms = %.2f×", program, alone,
                              program / alone);
                return std::string(text);
            };
            std::printf("| %s, RTT %d ms | %s | %s | %.0f / %.0f |\n", kind.c_str(), rtt,
                        pair(median(seq[0]), median(seq[1])).c_str(),
                        pair(median(par[0]), median(par[1])).c_str(), median(conns[0]),
                        median(conns[1]));
            std::fflush(stdout);
        }
    return 0;
}
