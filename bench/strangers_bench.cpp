// Local peers without the gateway's credential, a thousand at once, while the
// user previews modules: first trickling request heads a byte a second, then
// announcing 8 MiB bodies and sending them. Prints, for each, how long a
// preview took meanwhile against one without them in the same run, and how
// much the program grew (its peak resident memory against before the flood).
//
// With "lines": three peers, each sending a 2 MiB request line and then a
// header a byte a millisecond (over again when the gateway drops it at its
// head's deadline), from a process of their own. Prints the share of a core
// the program's own process takes meanwhile (a still movie shows), beside the
// same without them.
//
// Usage: strangers_bench [connections]   (default 1000)
//        strangers_bench lines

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

#include <QEventLoop>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The CPU seconds this process has taken, all its threads, none of its children.
double ownCpuSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stoll(field);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The share of a core this process takes over \p ms, its event loop running.
double ownCpuShare(int ms) {
    const double before = ownCpuSeconds();
    const auto t0 = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (ownCpuSeconds() - before) / std::chrono::duration<double>(Clock::now() - t0).count();
}

// Three peers at \p port, each a 2 MiB request line and then a header a byte a
// millisecond, for ever (the caller ends the process).
[[noreturn]] void trickleLongLines(int port) {
    const std::string line = "GET /" + std::string(std::size_t{2} << 20, 'a') + " HTTP/1.1\r\nX: ";
    int peers[3] = {-1, -1, -1};
    for (;;) {
        for (int& fd : peers) {
            if (fd < 0) {
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in at{};
                at.sin_family = AF_INET;
                at.sin_port = htons(static_cast<std::uint16_t>(port));
                at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
                    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(line.size())) {
                    ::close(fd);
                    fd = -1;
                }
                continue;
            }
            if (::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) { // dropped: again
                ::close(fd);
                fd = -1;
            }
        }
        ::usleep(1000);
    }
}

// The program's own CPU with three peers trickling long heads, beside without.
int longLines(int port) {
    constexpr int kMs = 10000;
    const double idle = ownCpuShare(kMs);
    const pid_t peers = ::fork();
    if (peers == 0) trickleLongLines(port);
    const double meanwhile = ownCpuShare(kMs);
    ::kill(peers, SIGKILL);
    ::waitpid(peers, nullptr, 0);
    std::printf("| 3 strangers, each a 2 MiB request line, then a header a byte a ms | program "
                "%.1f %% of a core (without them %.1f %%) | goal ≤ without + 5 %% |\n",
                100 * meanwhile, 100 * idle);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const bool lines = argc > 1 && std::string_view(argv[1]) == "lines";
    const int connections = argc > 1 && !lines ? std::atoi(argv[1]) : 1000;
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
    if (lines) return longLines(port); // a still movie shows meanwhile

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
