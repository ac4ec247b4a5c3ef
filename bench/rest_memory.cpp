// Beside Ruffle alone — a bare web view with a plain page that loads the same
// Ruffle and plays the same movie, a movie of one still frame:
// - the cold first module: from the window on screen until the movie shows
//   (the program: the search, and the double-click the moment the row is
//   there; Ruffle alone: its page asked for);
// - memory at rest, once the movie has shown and settled: private memory
//   (anonymous and shared memory, resident, of the process and all its web
//   engine processes: what no other process on the machine moves), and the
//   largest process's.
// Each a fresh process, alternating; medians.
//
// Usage: rest_memory [rounds]            (default 5)
//        rest_memory --one program|alone (one measurement: "tree largest" in
//                                         KiB, then milliseconds to the movie)

#include "bench/window_support.h"
#include "platform/qt/engine_switches.h"
#include "platform/qt/number_box.h"
#include "platform/qt/report_list.h"
#include "platform/qt/web_view.h"
#include "tests/support/local_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/screen_colour.h"
#include "tests/support/swf.h"
#include "ui/browser_view.h"
#include "ui/main_window.h"
#include "ui/startup.h"

#include <QApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSettleMs = 5000;
constexpr QRgb kRed = 0xFF0000;

// RssAnon + RssShmem of \p pid, in KiB.
long long privateKiB(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long long total = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0 || line.rfind("RssShmem:", 0) == 0)
            total += std::stoll(line.substr(line.find(':') + 1));
    return total;
}

void report(double firstModuleMs) {
    // What this process freed goes back to the system first: the loopback
    // server of Ruffle alone copies Ruffle's 14 MB WebAssembly for each
    // answer, and the heap would keep it.
    ::malloc_trim(0);
    long long tree = 0, largest = 0;
    for (const long pid : testsupport::processTree()) {
        const long long kib = privateKiB(pid);
        tree += kib;
        largest = std::max(largest, kib);
    }
    std::printf("%lld %lld %.1f\n", tree, largest, firstModuleMs);
}

// Ruffle alone: its script, its page and the movie, from a loopback server.
int alone(int argc, char** argv) {
    platform::prepareWebEngine(); // the program's switches, but its proxy
    QApplication app(argc, argv);
    // Where the program finds Ruffle (read once the application knows its folder).
    const std::filesystem::path ruffle = platform::shippedDataDir() / "ruffle";
    testsupport::LocalServer server;
    const std::string movie = testsupport::solidColourSwf(kRed);
    server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/m.swf") {
            res.set_content(movie, "application/x-shockwave-flash");
        } else if (req.path.starts_with("/ruffle/") && req.path.find("..") == std::string::npos) {
            // Read from disk for each request in one go, and answered plainly,
            // as the program serves them (the loopback server compresses a
            // text/javascript answer: brotli took 0.6 s for ruffle.js).
            const std::filesystem::path onDisk = ruffle / req.path.substr(8);
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(onDisk, error);
            std::string bytes(error ? 0 : size, '\0');
            if (error || !std::ifstream(onDisk, std::ios::binary)
                              .read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
                res.status = 404;
                return;
            }
            res.set_content(std::move(bytes), req.path.ends_with(".wasm")
                                                  ? "application/wasm"
                                                  : "application/x-javascript");
        } else {
            res.set_content(
                "<!doctype html><style>html, body { margin: 0; width: 100%; height: 100%; "
                "overflow: hidden; } ruffle-player { display: block; width: 100%; height: 100%; "
                "}</style><script>window.RufflePlayer = { config: { autoplay: 'on', "
                "unmuteOverlay: 'hidden', splashScreen: false, letterbox: 'off', contextMenu: "
                "'off', logLevel: 'error' } };</script><script src=\"/ruffle/ruffle.js\"></script>"
                "<body><script>const p = window.RufflePlayer.newest().createPlayer(); "
                "document.body.appendChild(p); p.ruffle().load({ url: '/m.swf' });</script>",
                "text/html");
        }
    });
    QWebEngineProfile profile; // off the record, as the program's
    QWebEngineView view;
    view.setPage(new QWebEnginePage(&profile, &view));
    view.resize(385, 232);
    view.show();
    bench::require(QTest::qWaitForWindowExposed(&view), "the view shows");
    const auto shown = bench::Clock::now();
    view.setUrl(QUrl(QString::fromStdString(server.origin() + "/alone.html")));
    bench::require(
        bench::waitInEventLoop([&] { return testsupport::showsColour(&view, kRed); }, 60000),
        "the movie shows alone");
    const double firstModuleMs = bench::msSince(shown);
    bench::waitInEventLoop([] { return false; }, kSettleMs);
    report(firstModuleMs);
    view.setPage(nullptr);
    return 0;
}

int program(int argc, char** argv) {
    ui::Startup startup(argc, argv);
    testsupport::LocalServer server;
    const std::string movie = testsupport::solidColourSwf(kRed);
    server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path.ends_with(".swf"))
            res.set_content(movie, "application/x-shockwave-flash");
        else
            res.set_content("<embed src=\"http://m.test/still.swf\">", "text/html");
    });
    const testsupport::ProxyThrough proxy(server);
    auto w = ui::openMainWindow(startup.player());
    bench::require(QTest::qWaitForWindowExposed(w->window.get()), "the window shows");
    const auto shown = bench::Clock::now();
    QTest::keyClick(w->numberBox, Qt::Key_Return);
    QCoreApplication::processEvents(); // the search has run: the row is there
    bench::require(w->list->rowCount() == 1, "one row listed");
    QTest::mouseDClick(w->list->viewport(), Qt::LeftButton, {}, w->list->rowRect(0).center());
    bench::require(
        bench::waitInEventLoop([&] { return testsupport::showsColour(w->browser, kRed); }, 60000),
        "the movie shows");
    const double firstModuleMs = bench::msSince(shown);
    bench::waitInEventLoop([] { return false; }, kSettleMs);
    report(firstModuleMs);
    return 0;
}

struct Measurement {
    double treeMiB = -1, largestMiB = -1, firstModuleMs = -1;
};

// One measurement in a fresh process; nothing if the movie never showed.
std::optional<Measurement> runChild(const std::string& self, const char* mode) {
    const std::string command = self + " --one " + mode;
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
    double tree = -1, largest = -1, ms = -1;
    char line[256];
    while (out && std::fgets(line, sizeof line, out.get()) != nullptr)
        std::sscanf(line, "%lf %lf %lf", &tree, &largest, &ms);
    if (tree <= 0 || ms <= 0) return std::nullopt;
    return Measurement{tree / 1024, largest / 1024, ms};
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--one") {
        int childArgc = 1;
        return std::string(argv[2]) == "alone" ? alone(childArgc, argv) : program(childArgc, argv);
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<double> tree[2], largest[2], firstModule[2];
    int failed[2] = {0, 0};
    for (int r = 0; r < rounds; ++r)
        for (const int isAlone : {0, 1}) {
            // Ruffle alone's page now and then never gets its WebAssembly: the
            // engine's check of local-network requests refuses the fetch from
            // its own loopback origin ("target IP address space of unknown").
            // Such a start is made again, and counted.
            std::optional<Measurement> measured;
            for (int tries = 0; !measured && tries < 3; ++tries) {
                measured = runChild(argv[0], isAlone ? "alone" : "program");
                if (!measured) ++failed[isAlone];
            }
            bench::require(measured.has_value(), "a measurement");
            const Measurement& m = *measured;
            tree[isAlone].push_back(m.treeMiB);
            largest[isAlone].push_back(m.largestMiB);
            firstModule[isAlone].push_back(m.firstModuleMs);
        }
    using bench::median;
    std::printf("| the cold first module, from the window on screen | program %.0f ms, Ruffle "
                "alone %.0f ms = %.2f× |\n",
                median(firstModule[0]), median(firstModule[1]),
                median(firstModule[0]) / median(firstModule[1]));
    std::printf("| a movie of one still frame, settled | private memory: program %.0f MiB, Ruffle "
                "alone %.0f MiB = %.2f× | largest process: %.0f / %.0f MiB |\n",
                median(tree[0]), median(tree[1]), median(tree[0]) / median(tree[1]),
                median(largest[0]), median(largest[1]));
    if (failed[0] + failed[1] > 0)
        std::printf("| starts made again | program %d, Ruffle alone %d |\n", failed[0], failed[1]);
    return 0;
}
