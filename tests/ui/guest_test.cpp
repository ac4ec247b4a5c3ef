// A page or movie in the view is a guest: whatever its scripts ask for, no box,
// window or chooser of the program's appears, nothing holds the next preview,
// nothing reaches the network but through the gateway, and local peers without
// the gateway's credential cost the program little. Pages are listed as a
// search finds them ("….html?x=.swf" ends with ".swf" but is a page) and
// previewed with a double-click; they tell what they got by requests to
// /report on their own host. All traffic stays on loopback.

#include "platform/qt/engine_switches.h"
#include "platform/qt/renderer_kill.h"
#include "tests/support/gateway_flood.h"
#include "tests/support/process_memory.h"
#include "tests/support/swf.h"
#include "tests/support/x_display.h"
#include "tests/ui/window_fixture.h"

#include <QUrlQuery>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using testsupport::WindowFixture;

namespace {

// A socket on loopback that counts what reaches it: TCP connections, or UDP datagrams.
class Listener {
public:
    explicit Listener(int type)
        : fd_(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        if (type == SOCK_STREAM) ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this, type] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                if (type == SOCK_STREAM) {
                    const int c = ::accept(fd_, nullptr, nullptr);
                    if (c >= 0) {
                        ++count_;
                        ::close(c);
                    }
                } else {
                    char datagram[2048];
                    if (::recv(fd_, datagram, sizeof datagram, 0) >= 0) ++count_;
                }
            }
        });
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] int count() const { return count_; }

private:
    int fd_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

// A page that runs \p script, with report(what) at hand, which sends what to
// /report on the page's own host.
std::string page(const std::string& script) {
    return "<!doctype html><title>guest</title><body><script>\n"
           "function report(what) { fetch('/report?' + encodeURIComponent(what)); }\n" +
           script + "\n</script></body>";
}

// Whether process \p pid runs (a process that has ended but not yet been
// reaped runs no more).
bool runs(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(stat, line)) return false;
    const std::size_t state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z' &&
           line[state + 2] != 'X';
}

// The parent of process \p pid, 0 for none.
qint64 parentOf(qint64 pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return 0;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    qint64 parent = 0;
    fields >> state >> parent;
    return parent;
}

// How soon a renderer killed by the double-click has ended (here it has by
// the time the click returns); the engine's own ending of a stopped renderer
// took half a second and more.
constexpr std::chrono::milliseconds kKillBound{200};

// Processes stopped (SIGSTOP) while it lasts, for endedWithoutEvents(); any
// still there when it goes is killed, so that a failed test leaves none.
class Stopped {
public:
    explicit Stopped(std::vector<qint64> pids)
        : pids_(std::move(pids)) {
        for (const qint64 pid : pids_)
            ::kill(static_cast<pid_t>(pid), SIGSTOP);
    }
    ~Stopped() {
        for (const qint64 pid : pids_)
            if (runs(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

    // Whether every one has ended within \p bound, this thread doing nothing
    // else meanwhile. So only what came before can have ended them: a
    // renderer whose page goes exits by itself once the engine lets go of it,
    // and the engine ends it later from its own tasks, but a stopped process
    // does neither, and no task of the window runs while no event is handled.
    [[nodiscard]] bool endedWithoutEvents(std::chrono::milliseconds bound) const {
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (std::none_of(pids_.begin(), pids_.end(), runs)) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    }

private:
    std::vector<qint64> pids_;
};

// Every renderer of the program's web engine now.
std::vector<qint64> renderersNow() {
    return platform::engineRenderers(platform::readProcesses(), QCoreApplication::applicationPid());
}

// The renderer process of the page \p browser shows, 0 for none.
qint64 rendererOf(ui::BrowserView* browser) {
    QWebEngineView* view = testsupport::webView(browser);
    return view != nullptr ? view->page()->renderProcessPid() : 0;
}

} // namespace

class GuestTest : public QObject {
    Q_OBJECT

public:
    explicit GuestTest(ui::Startup& startup)
        : startup_(startup) {}

private slots:
    void init();
    void cleanup() { fx_.reset(); }

    void nothingAPageAsksForShowsOrHolds_data();
    void nothingAPageAsksForShowsOrHolds();
    void noPageHoldsTheView_data();
    void noPageHoldsTheView();
    void everyRendererOfAPageLeftEndsAtTheDoubleClick_data();
    void everyRendererOfAPageLeftEndsAtTheDoubleClick();
    void aDeadRendererIsNoticed();
    void noUdpLeavesTheView();
    void everyOtherWayGoesThroughTheGateway();
    void strangersAtTheGatewayCostLittle_data();
    void strangersAtTheGatewayCostLittle();

private:
    // Lists \p addresses, as a search finds them.
    void list(const QStringList& addresses);
    // What pages reported so far, in order.
    QStringList reports() const;
    // Waits up to \p ms for \p done, noting the top-level windows on screen
    // meanwhile. \returns whether done came.
    bool watch(const std::function<bool()>& done, int ms);

    ui::Startup& startup_;
    std::unique_ptr<WindowFixture> fx_;
    std::string origin_; // the service's own address, where secure-context pages live
    std::vector<std::string> windowsSeen_;
    testsupport::Display display_;
};

void GuestTest::init() {
    QVERIFY(display_.ok());
    fx_ = std::make_unique<WindowFixture>(startup_.player());
    QVERIFY(fx_->active());
    origin_ = fx_->server().origin();
    fx_->serve("/red.swf", testsupport::solidColourSwf(0xFF0000), 200,
               "application/x-shockwave-flash");
    fx_->serve("/report", "", 204);
    windowsSeen_.clear();
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::showsBlank(fx_->w().browser), 20000);
}

void GuestTest::list(const QStringList& addresses) {
    std::string listing;
    for (const QString& a : addresses)
        listing += "<embed src=\"" + a.toStdString() + "\">";
    fx_->servePage("5", listing);
    fx_->typeNumber("5");
    QTest::keyClick(fx_->w().numberBox, Qt::Key_Return);
    QCOMPARE(fx_->w().list->rowCount(), addresses.size());
}

QStringList GuestTest::reports() const {
    QStringList found;
    for (const auto& target : fx_->server().targets()) {
        const auto at = target.find("/report?");
        if (at != std::string::npos)
            found << QUrl::fromPercentEncoding(QByteArray::fromStdString(target.substr(at + 8)));
    }
    return found;
}

bool GuestTest::watch(const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(
        [&] {
            for (const std::string& title : display_.shownWindows())
                if (std::find(windowsSeen_.begin(), windowsSeen_.end(), title) ==
                    windowsSeen_.end())
                    windowsSeen_.push_back(title);
            return done();
        },
        ms);
}

void GuestTest::nothingAPageAsksForShowsOrHolds_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected"); // the page's last report, or "" for any
    QTest::newRow("alert, confirm and prompt, over and over")
        << "for (let i = 0; i < 200; ++i) alert('QQ安全中心：您的登录已过期');"
           "let c = [], p = [];"
           "for (let i = 0; i < 20; ++i) { c.push(confirm('继续?')); p.push(prompt('密码', 'x')); }"
           "report('confirm=' + [...new Set(c.map(String))] + ' prompt=' + [...new "
           "Set(p.map(String))]);"
           "setInterval(() => alert('again'), 10);"
        << "confirm=false prompt=null";
    QTest::newRow("leave this page?")
        << "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'stay'; "
           "return 'stay'; });"
           "report('armed');"
        << "armed";
    QTest::newRow("windows and pop-ups")
        << "const w = window.open('/popup.html', '_blank', 'width=300,height=300');"
           "const f = document.createElement('form'); f.target = '_blank'; f.action = "
           "'/popup.html';"
           "document.body.append(f); f.submit();"
           "report('opened=' + (w !== null));"
        << "opened=false";
    QTest::newRow("permissions, full screen, pointer lock")
        << "const asked = (p) => p.then(() => 'granted', e => e.name || String(e));"
           "Promise.all(["
           "  Notification.requestPermission(),"
           "  new Promise(r => navigator.geolocation.getCurrentPosition(() => r('granted'), e => "
           "r('geo' + e.code))),"
           "  asked(navigator.mediaDevices.getUserMedia({audio: true, video: true})),"
           "  asked(navigator.mediaDevices.getDisplayMedia({video: true})),"
           "  asked(navigator.clipboard.readText()),"
           "  asked(navigator.clipboard.writeText('from the page')),"
           "  asked(navigator.requestMIDIAccess({sysex: true})),"
           "  asked(document.documentElement.requestFullscreen()),"
           "  asked(Promise.resolve(document.body.requestPointerLock())),"
           "  navigator.storage.persist().then(p => p ? 'granted' : 'not persisted')"
           "]).then(r => report('asked ' + r.join(',')));"
        << "";
    QTest::newRow("choosers, downloads, print")
        << "const shown = [];"
           "for (const type of ['color', 'date', 'file', 'datetime-local']) {"
           "  const i = document.createElement('input'); i.type = type; document.body.append(i);"
           "  try { i.showPicker(); shown.push(type); } catch (e) {}"
           "  i.click();"
           "}"
           "const a = document.createElement('a'); a.href = '/file.bin'; a.download = 'f.bin';"
           "document.body.append(a); a.click();"
           "window.print();"
           "(window.showOpenFilePicker ? showOpenFilePicker().then(() => 'granted', e => e.name) : "
           "Promise.resolve('none'))"
           "  .then(r => report('pickers ' + shown.join(',') + ' ' + r));"
        << "";
    QTest::newRow("a server that asks for a password")
        << "fetch('/auth').then(r => report('auth=' + r.status));"
           "const f = document.createElement('iframe'); f.src = '/auth'; document.body.append(f);"
        << "auth=401";
}

void GuestTest::nothingAPageAsksForShowsOrHolds() {
    QFETCH(QString, script);
    QFETCH(QString, expected);
    fx_->serve("guest.html?x=.swf", page(script.toStdString()));
    fx_->serve("/popup.html", "<title>popup</title>");
    fx_->serve("/file.bin", std::string(1024, 'x'), 200, "application/octet-stream");
    fx_->server().http().set_pre_routing_handler(
        [](const httplib::Request& req, httplib::Response& res) {
            if (!req.target.ends_with("/auth")) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"QQ\"");
            return httplib::Server::HandlerResponse::Handled;
        });
    const std::vector<std::string> before = display_.shownWindows();
    windowsSeen_ = before;
    // On the service's own loopback address the page is a secure context, where
    // every permission and chooser exists to be asked for.
    list({QString::fromStdString(origin_ + "/guest.html?x=.swf"),
          QStringLiteral("http://modules.test/red.swf")});
    fx_->doubleClickRow(0);
    QVERIFY2(watch([&] { return !reports().isEmpty() && !reports().last().isEmpty(); }, 20000),
             "the page never reported");
    QVERIFY(!watch([] { return false; }, 1500)); // proves a negative: time for a box to come up
    const QString last = reports().last();
    if (!expected.isEmpty()) QCOMPARE(last, expected);
    QVERIFY2(!last.contains(QStringLiteral("granted")), qPrintable(last));
    if (last.startsWith(QStringLiteral("asked")))
        QVERIFY2(last.startsWith(QStringLiteral("asked denied,geo1,")),
                 qPrintable(last)); // answered, not left pending

    // The next module plays, whatever the page left behind.
    fx_->doubleClickRow(1);
    QVERIFY2(watch([&] { return testsupport::showsColour(fx_->w().browser, 0xFF0000); }, 30000),
             "the next module did not play");
    QCOMPARE(windowsSeen_, before);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    for (const auto& target : fx_->server().targets())
        QVERIFY2(target.find("popup") == std::string::npos, target.c_str());
    fx_->server().http().set_pre_routing_handler(nullptr);
}

// A page cannot hold the view: whatever it does to stay (reload itself,
// navigate itself on its way out, keep both cores busy with a request kept
// alive), the user's next preview shows on the first double-click, and
// nothing of the page runs on.
void GuestTest::noPageHoldsTheView_data() {
    QTest::addColumn<QString>("script");
    // Says the page runs, with a request that has arrived before the script goes on.
    const QString running = QStringLiteral(
        "const x = new XMLHttpRequest(); x.open('GET', '/report?running', false); x.send();");
    QTest::newRow("reloads itself every 5 ms")
        << "document.head.insertAdjacentHTML('beforeend', '<meta http-equiv=refresh "
           "content=0>');" +
               running + "setInterval(() => location.reload(), 5);";
    QTest::newRow("submits a form and floods its history every 5 ms")
        << "const f = document.createElement('form'); f.action = location.pathname;"
           "f.innerHTML = '<input name=x value=.swf>'; document.body.append(f);" +
               running +
               "let n = 0; setInterval(() => { for (let i = 0; i < 50; ++i) "
               "history.pushState({}, '', '?flood=' + n++); f.submit(); }, 5);";
    QTest::newRow("navigates itself on its way out")
        << "const away = () => { location.href = '/elsewhere.html'; history.pushState({}, '', "
           "'/x'); };"
           "addEventListener('beforeunload', away); addEventListener('pagehide', away);"
           "addEventListener('unload', away);" +
               running;
    QTest::newRow("50 busy workers, a busy page and a request kept alive")
        << "const spin = URL.createObjectURL(new Blob(['for (;;) {}']));"
           "for (let i = 0; i < 50; ++i) new Worker(spin);"
           "fetch('/held', {method: 'POST', body: 'x', keepalive: true}).catch(() => {});" +
               running + "for (;;) {}";
    QTest::newRow("requests kept alive and beacons, queued and on its way out")
        << "for (let i = 0; i < 8; ++i) fetch('/held', {method: 'POST', body: 'k' + i, "
           "keepalive: true}).catch(() => {});"
           "const out = () => { navigator.sendBeacon('/held', 'bye'); fetch('/held?out', "
           "{method: 'POST', body: 'o', keepalive: true}).catch(() => {}); };"
           "addEventListener('pagehide', out); addEventListener('unload', out);" +
               running;
}

void GuestTest::noPageHoldsTheView() {
    QFETCH(QString, script);
    fx_->serve("held.html?x=.swf", page(script.toStdString()));
    fx_->serve("/elsewhere.html", page("report('elsewhere');"));
    fx_->serve("/blue.swf", testsupport::solidColourSwf(0x0000FF), 200,
               "application/x-shockwave-flash");
    testsupport::LocalServer& server = fx_->server();
    server.http().Post("/held", [&server](const httplib::Request&, httplib::Response&) {
        server.holdUntilReleased(std::chrono::seconds{60});
    });
    list({QString::fromStdString(origin_ + "/held.html?x=.swf"),
          QStringLiteral("http://modules.test/red.swf"),
          QStringLiteral("http://modules.test/blue.swf")});
    for (int round = 0; round < 3; ++round) {
        fx_->doubleClickRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(reports().count(QStringLiteral("running")) > round, 30000);
        const qint64 renderer = rendererOf(fx_->w().browser);
        QVERIFY(runs(renderer));
        // Known for what it is by its parents and its program, whatever its
        // command line says; the processes above it are not renderers.
        QVERIFY(platform::isEngineRenderer(platform::readProcesses(),
                                           QCoreApplication::applicationPid(), renderer));
        for (qint64 above = parentOf(renderer); above > 1; above = parentOf(above))
            QVERIFY2(!platform::isEngineRenderer(platform::readProcesses(),
                                                 QCoreApplication::applicationPid(), above),
                     qPrintable(QString::number(above)));
        // One double-click, and the module shows: red and blue by turns, so that
        // what shows is never the one before. The page left ends with the
        // double-click, before its profile goes.
        const int row = 1 + round % 2;
        const QRgb colour = row == 1 ? 0xFF0000 : 0x0000FF;
        const Stopped stopped({renderer});
        fx_->doubleClickRow(row);
        QVERIFY2(stopped.endedWithoutEvents(kKillBound), "the page left still runs");
        QVERIFY2(watch([&] { return testsupport::showsColour(fx_->w().browser, colour); }, 30000),
                 "the module did not show");
        QVERIFY2(testsupport::webView(fx_->w().browser)->url().path().endsWith("/play.html"),
                 qPrintable(testsupport::webView(fx_->w().browser)->url().toString()));
    }
    // What the page asked for on its way out was never even requested.
    for (const auto& target : fx_->server().targets()) {
        QVERIFY2(target.find("/elsewhere.html") == std::string::npos, target.c_str());
        QVERIFY2(target.find("/held?out") == std::string::npos, target.c_str());
    }
    fx_->server().release();
}

// A page runs in more processes than its own: a frame of another site has a
// renderer of its own, and its workers run there; the page's own workers,
// shared and service workers too, run in the page's (this engine puts them
// there: a worker with a process of its own would be counted). Every one of
// them ends with the double-click that leaves the page, each as busy as it
// can be.
void GuestTest::everyRendererOfAPageLeftEndsAtTheDoubleClick_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("running"); // what reports it runs
    QTest::addColumn<int>("renderers");       // at least, while the page is shown
    // A cross-site frame, which says it runs and then spins, or has a worker spin.
    const auto frame = [](const char* path) {
        return QStringLiteral("const f = document.createElement('iframe');"
                              "f.src = 'http://frames.test/%1'; document.body.append(f);")
            .arg(QLatin1String(path));
    };
    QTest::newRow("a cross-site frame that spins")
        << frame("spin.html") << QStringList{QStringLiteral("frame running")} << 2;
    QTest::newRow("a cross-site frame's busy worker")
        << frame("worker.html")
        << QStringList{QStringLiteral("frame running"), QStringLiteral("worker running")} << 2;
    QTest::newRow("a shared worker and a service worker")
        << QStringLiteral("new SharedWorker('/shared.js');"
                          "navigator.serviceWorker.register('/service.js');")
        << QStringList{QStringLiteral("shared worker running"),
                       QStringLiteral("service worker running")}
        << 1;
}

void GuestTest::everyRendererOfAPageLeftEndsAtTheDoubleClick() {
    QFETCH(QString, script);
    QFETCH(QStringList, running);
    QFETCH(int, renderers);
    // Says it runs, with a request that has arrived before the script goes on.
    // (By its whole address: a worker made of a blob has no path to resolve against.)
    const std::string say = "const x = new XMLHttpRequest(); x.open('GET', origin + '/report?' + "
                            "encodeURIComponent(what), false); x.send();";
    const std::string spin = "function say(what) {" + say + "}";
    fx_->serve("left.html?x=.swf", page(script.toStdString()));
    fx_->serve("/spin.html", page(spin + "say('frame running'); for (;;) {}"));
    fx_->serve("/worker.html", page(spin +
                                    "say('frame running');"
                                    "new Worker(URL.createObjectURL(new Blob([\"" +
                                    spin + "say('worker running'); for (;;) {}\"])));"));
    fx_->serve("/shared.js", spin + "say('shared worker running'); for (;;) {}", 200,
               "text/javascript");
    // A service worker has no XMLHttpRequest.
    fx_->serve("/service.js",
               "fetch(origin + '/report?' + encodeURIComponent('service worker running'));", 200,
               "text/javascript");
    list({QString::fromStdString(origin_ + "/left.html?x=.swf"),
          QStringLiteral("http://modules.test/red.swf")});
    fx_->doubleClickRow(0);
    for (const QString& what : running)
        QTRY_VERIFY2_WITH_TIMEOUT(reports().contains(what), qPrintable(what), 30000);
    // At least the page's and its frame's (a renderer of a page shown before
    // may not have gone yet, and one the engine keeps ready would be of this
    // page's profile: each is killed all the same).
    const std::vector<qint64> shown = renderersNow();
    QVERIFY2(std::ssize(shown) >= renderers,
             qPrintable(QStringLiteral("%1 renderers").arg(shown.size())));
    QVERIFY(std::find(shown.begin(), shown.end(), rendererOf(fx_->w().browser)) != shown.end());

    const Stopped stopped(shown);
    fx_->doubleClickRow(1);
    QVERIFY2(stopped.endedWithoutEvents(kKillBound), "a renderer of the page runs");
    QVERIFY2(watch([&] { return testsupport::showsColour(fx_->w().browser, 0xFF0000); }, 30000),
             "the module did not show");
}

// A renderer that ends (a crash, a kill, memory run out) leaves nothing of its
// page on screen, and the next preview plays on the first double-click.
void GuestTest::aDeadRendererIsNoticed() {
    fx_->serve("/blue.swf", testsupport::solidColourSwf(0x0000FF), 200,
               "application/x-shockwave-flash");
    list({QStringLiteral("http://modules.test/red.swf"),
          QStringLiteral("http://modules.test/blue.swf")});
    for (const int row : {0, 1}) {
        const QRgb colour = row == 0 ? 0xFF0000 : 0x0000FF;
        fx_->doubleClickRow(row);
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::showsColour(fx_->w().browser, colour), 30000);
        const qint64 renderer = rendererOf(fx_->w().browser);
        QVERIFY(runs(renderer));
        // Known for what it is by its parents and its program, whatever its
        // command line says; the processes above it are not renderers.
        QVERIFY(platform::isEngineRenderer(platform::readProcesses(),
                                           QCoreApplication::applicationPid(), renderer));
        for (qint64 above = parentOf(renderer); above > 1; above = parentOf(above))
            QVERIFY2(!platform::isEngineRenderer(platform::readProcesses(),
                                                 QCoreApplication::applicationPid(), above),
                     qPrintable(QString::number(above)));
        ::kill(static_cast<pid_t>(renderer), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::showsBlank(fx_->w().browser), 30000);
        // The other module, one double-click.
        const int next = 1 - row;
        fx_->doubleClickRow(next);
        QTRY_VERIFY_WITH_TIMEOUT(
            testsupport::showsColour(fx_->w().browser, next == 0 ? 0xFF0000 : 0x0000FF), 30000);
    }
}

// UDP goes around any HTTP proxy: WebRTC may send nothing but through it, and
// nothing may speak QUIC or WebTransport. What counts is the datagrams a
// listener on loopback receives from a page at a secure origin: none.
void GuestTest::noUdpLeavesTheView() {
    Listener udp(SOCK_DGRAM);
    const std::string server = "127.0.0.1:" + std::to_string(udp.port());
    fx_->serve(
        "udp.html?x=.swf",
        page(
            "report('secure=' + isSecureContext);"
            "const pc = new RTCPeerConnection({iceServers: [{urls: 'stun:" +
            server +
            "'},"
            "  {urls: 'turn:" +
            server +
            "?transport=udp', username: 'u', credential: 'c'}]});"
            "const candidates = [];"
            "pc.onicecandidate = e => { if (e.candidate) candidates.push(e.candidate.candidate); };"
            "pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete')"
            "  report('candidates=' + candidates.length + (candidates.join(' ').includes('.local') "
            "? ' mdns' : '')); };"
            "pc.createDataChannel('x');"
            "pc.createOffer().then(o => pc.setLocalDescription(o));"
            // The API is gone, or its session fails: report which, once it is known.
            "const api = typeof WebTransport;"
            "try {"
            "  const t = new WebTransport('https://" +
            server +
            "/');"
            "  t.ready.then(() => report('webtransport=' + api + ':open'),"
            "               () => report('webtransport=' + api + ':failed'));"
            "  t.closed.catch(() => {});"
            "} catch (e) { report('webtransport=' + api + ':' + e.name); }"
            "fetch('https://" +
            server + "/quic').catch(() => report('quic=failed'));"));
    list({QString::fromStdString(origin_ + "/udp.html?x=.swf")});
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(reports().filter(QStringLiteral("candidates=")).size() == 1 &&
                                 reports().filter(QStringLiteral("webtransport=")).size() == 1 &&
                                 reports().contains(QStringLiteral("quic=failed")),
                             30000);
    QVERIFY(reports().contains(QStringLiteral("secure=true"))); // WebTransport is offered there
    QCOMPARE(reports().filter(QStringLiteral("candidates=")).value(0),
             QStringLiteral("candidates=0"));
    // Qt 6.4's Chromium takes the switch that removes the API (see withProxyOnly());
    // 6.8's keeps it, and refuses the session before its first packet.
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    QCOMPARE(reports().filter(QStringLiteral("webtransport=")).value(0),
             QStringLiteral("webtransport=undefined:ReferenceError"));
#else
    QVERIFY(reports()
                .filter(QStringLiteral("webtransport="))
                .value(0)
                .endsWith(QStringLiteral(":failed")));
#endif
    QTest::qWait(1000); // proves a negative: time for a late datagram
    QCOMPARE(udp.count(), 0);
}

// Every other way a page has to the network goes through the gateway, which
// keeps a public page from this computer: a loopback listener hears nothing.
void GuestTest::everyOtherWayGoesThroughTheGateway() {
    Listener direct(SOCK_STREAM);
    const std::string there = "127.0.0.1:" + std::to_string(direct.port());
    fx_->serve("/worker.js",
               "fetch('http://" + there + "/worker').catch(() => {}); postMessage('ran');", 200,
               "text/javascript");
    fx_->serve("/sw.js", "", 200, "text/javascript");
    fx_->serve("ways.html?x=.swf",
               "<!doctype html><head>"
               "<link rel=preconnect href='http://" +
                   there +
                   "'>"
                   "<link rel=dns-prefetch href='http://" +
                   there +
                   "'>"
                   "<link rel=prefetch href='http://" +
                   there +
                   "/prefetch'>"
                   "<link rel=preload as=image href='http://" +
                   there +
                   "/preload'>"
                   "<link rel=stylesheet href='http://" +
                   there +
                   "/style'>"
                   "</head><body><img src='http://" +
                   there +
                   "/img'>"
                   "<iframe src='http://" +
                   there +
                   "/frame'></iframe>"
                   "<script>\n"
                   "function report(what) { fetch('/report?' + encodeURIComponent(what)); }\n"
                   "fetch('http://" +
                   there +
                   "/fetch').catch(() => {});"
                   "navigator.sendBeacon('http://" +
                   there +
                   "/beacon', 'x');"
                   "try { new WebSocket('ws://" +
                   there +
                   "/ws'); } catch (e) {}"
                   "try { new EventSource('http://" +
                   there +
                   "/events'); } catch (e) {}"
                   "new Image().src = 'http://" +
                   there +
                   "/image';"
                   "const x = new XMLHttpRequest(); x.open('GET', 'http://" +
                   there +
                   "/xhr'); x.send();"
                   "import('http://" +
                   there +
                   "/module.js').catch(() => {});"
                   "if (navigator.serviceWorker) "
                   "navigator.serviceWorker.register('/sw.js').catch(() => {});"
                   "const w = new Worker('/worker.js'); w.onmessage = () => setTimeout(() => "
                   "report('ways done'), 1500);"
                   "\n</script></body>");
    list({QStringLiteral("http://evil.example/ways.html?x=.swf")});
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(reports().contains(QStringLiteral("ways done")), 30000);
    QCOMPARE(direct.count(), 0);
}

void GuestTest::strangersAtTheGatewayCostLittle_data() {
    QTest::addColumn<bool>("bodies");
    QTest::newRow("1000 trickling heads") << false;
    QTest::newRow("1000 announcing 8 MiB bodies") << true;
}

// Local peers without the credential, a thousand at once: the program holds
// little for them, and a module previewed meanwhile plays.
void GuestTest::strangersAtTheGatewayCostLittle() {
    QFETCH(bool, bodies);
    const int port = startup_.player().port();
    QVERIFY(port > 0);
    list({QStringLiteral("http://modules.test/red.swf")});
    const testsupport::PeakGrowth growth;
    {
        testsupport::GatewayFlood flood(port, 1000,
                                        bodies ? testsupport::GatewayFlood::Kind::Bodies
                                               : testsupport::GatewayFlood::Kind::Trickle);
        QTRY_VERIFY_WITH_TIMEOUT(flood.opened() >= 1000, 10000);
        QTest::qWait(2000); // the flood at its height
        fx_->doubleClickRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::showsColour(fx_->w().browser, 0xFF0000), 30000);
        QTest::qWait(2000);
    }
    const long long grownKiB = growth.kib();
    qInfo("the program grew by %lld KiB", grownKiB);
    QVERIFY2(grownKiB < 64 * 1024, qPrintable(QString("the program grew by %1 KiB").arg(grownKiB)));
}

int main(int argc, char** argv) {
    return testsupport::runWindowTests<GuestTest>(argc, argv);
}

#include "guest_test.moc"
