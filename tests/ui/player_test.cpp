// A played module behaves as on a page beside it on its own host: it sees its
// own address, its requests go out with their own method and body, their
// answers come back as the server gave them, and its saved data is its
// domain's. Played in the real window; hand-made movies (tests/support/movies)
// report what they see to http://evil.example/report, a "public" name the
// loopback proxy answers.

#include "player/gateway.h"
#include "player/player_host.h"
#include "tests/support/process_memory.h"
#include "tests/support/swf.h"
#include "tests/ui/window_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QUrlQuery>
#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>

using testsupport::WindowFixture;

namespace {

std::string policyFile(const std::string& domain) {
    return "<?xml version=\"1.0\"?><cross-domain-policy><allow-access-from domain=\"" + domain +
           "\"/></cross-domain-policy>";
}

// A 3 x 2 picture, as PNG.
std::string pngImage() {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A green movie of two frames, \p size bytes long: most of it a metadata tag.
std::string paddedMovie(std::size_t size) {
    using namespace testsupport::detail;
    const auto made = [](std::size_t padding) {
        return movie(10,
                     background(0x00FF00) + tag(1, {}) + tag(77, std::string(padding, ' ')) +
                         tag(1, {}) + tag(0, {}),
                     2, 24, 400, 300);
    };
    return made(size - (made(100).size() - 100));
}

std::string probeMovie() {
    std::ifstream file(SWFSCOUT_TEST_MOVIES "/probe.swf", std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

} // namespace

class PlayerTest : public QObject {
    Q_OBJECT

public:
    explicit PlayerTest(ui::Startup& startup)
        : startup_(startup) {}

private slots:
    void init();
    void cleanup() { fx_.reset(); }

    void movieSeesItsOwnAddressAndAnswersAsTheyAre();
    void savedDataIsTheDomainsAndLastsTheRun();
    void idleViewIsWhiteAndAStagesMarginItsOwnColour();
    void aPlayingMovieStartsNoDevicePolling();
    void httpsModulesGoThroughTheGatewaysTunnel();
    void anotherHostsDataOnlyWhereItsPolicyAdmitsTheMovie();
    void answersReachThePlayerAsTheyArrive();
    void playsMoveToAFreshFrameAndTheOldOneGoes();
    void aFrameMakesItsOwnRuffleWhenThePageOnTopCannot();
    void aSpareReadiesItsPlayerWhileTheUserPauses();

private:
    // Lists \p addresses, one row each, and double-clicks row \p row.
    void list(const QStringList& addresses);
    // The value of every report named \p what so far.
    QStringList reported(const QString& what) const;
    // The first value the movie reported for \p what, or "".
    QString first(const char* what) const { return reported(QString::fromLatin1(what)).value(0); }
    // Whether the movie has reported every one of \p whats.
    bool reportedAll(std::initializer_list<const char*> whats) const {
        return std::all_of(whats.begin(), whats.end(),
                           [this](const char* what) { return !first(what).isEmpty(); });
    }

    ui::Startup& startup_;
    std::unique_ptr<WindowFixture> fx_;
    std::string probe_ = probeMovie();
    std::mutex mutex_;
    std::string page_;
    std::string posted_;
    static constexpr std::size_t kPiece = 64 * 1024;
    std::atomic<bool> lastPieceSent_{false};
    const std::string slowMovie_ = paddedMovie(6 * kPiece);
    std::vector<bool>
        beforeLastPiece_; // for each early report: whether the last piece was still to come
};

void PlayerTest::init() {
    QVERIFY2(!probe_.empty(), "no probe.swf: the build makes it with haxe");
    fx_ = std::make_unique<WindowFixture>(startup_.player());
    QVERIFY(fx_->active());
    // The handlers run on the server's threads, which may still answer while the
    // fixture goes (fx_ already empty): they use the server itself, never fx_.
    testsupport::LocalServer& server = fx_->server();
    server.http().Post(R"([\s\S]*)",
                       [this, &server](const httplib::Request& req, httplib::Response& res) {
                           server.record(req);
                           const std::lock_guard lock(mutex_);
                           posted_ = req.get_header_value("Content-Type") + "|" + req.body;
                           res.set_content("echo=" + req.body, "text/plain");
                       });
    fx_->answerWith([this](const httplib::Request& req, httplib::Response& res) {
        const std::string& t = req.target;
        const auto named = [&t](const char* name) { return t.ends_with(name); };
        if (t.find("uin=") != std::string::npos) {
            const std::lock_guard lock(mutex_);
            res.set_content(page_, "text/html");
        } else if (t == "http://data.example/crossdomain.xml" ||
                   t == "http://open.example/crossdomain.xml") {
            res.set_content(policyFile("*.evil.example"), "text/x-cross-domain-policy");
        } else if (t == "http://other.example/crossdomain.xml") {
            res.set_content(policyFile("good.example"), "text/x-cross-domain-policy");
        } else if (t.ends_with(".example/data.txt")) {
            res.set_content("data", "text/plain");
        } else if (t == "http://closed.example/pic.png") {
            res.set_content(pngImage(), "image/png");
        } else if (named("/probe.swf") || named("/child.swf") || named("/so.swf") ||
                   named("/xdomain.swf") || named("/stream.swf")) {
            res.set_content(probe_, "application/x-shockwave-flash");
        } else if (t == "http://modules.test/small.swf") {
            res.set_content(testsupport::solidColourSwf(0xFF0000, 40, 30),
                            "application/x-shockwave-flash");
        } else if (t == "http://modules.test/blue.swf") {
            res.set_content(testsupport::solidColourSwf(0x0000FF), "application/x-shockwave-flash");
        } else if (named("/slow.swf")) {
            // A movie of six pieces of 64 KiB, sent 400 ms apart.
            res.set_content_provider(slowMovie_.size(), "application/x-shockwave-flash",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         const std::size_t piece = offset / kPiece;
                                         std::this_thread::sleep_for(
                                             std::chrono::milliseconds{400});
                                         if (piece == 5) lastPieceSent_ = true;
                                         return sink.write(slowMovie_.data() + offset, kPiece);
                                     });
        } else if (t == "http://data.example/empty" ||
                   t.starts_with("http://evil.example/report")) {
            if (t.find("first=") != std::string::npos) {
                const std::lock_guard lock(mutex_);
                beforeLastPiece_.push_back(!lastPieceSent_);
            }
            res.set_content("", "text/plain");
        } else {
            res.status = 404;
        }
    });
}

void PlayerTest::list(const QStringList& addresses) {
    {
        const std::lock_guard lock(mutex_);
        page_.clear();
        for (const QString& a : addresses)
            page_ += "<embed src=\"" + a.toStdString() + "\">";
    }
    fx_->typeNumber("7");
    QTest::keyClick(fx_->w().numberBox, Qt::Key_Return);
    QCOMPARE(fx_->w().list->rowCount(), addresses.size());
}

QStringList PlayerTest::reported(const QString& what) const {
    QStringList values;
    for (const auto& target : fx_->server().targets()) {
        if (!target.starts_with("http://evil.example/report?")) continue;
        const QUrlQuery query(QUrl(QString::fromStdString(target)));
        if (query.hasQueryItem(what)) values << query.queryItemValue(what, QUrl::FullyDecoded);
    }
    return values;
}

void PlayerTest::movieSeesItsOwnAddressAndAnswersAsTheyAre() {
    list({"http://evil.example/dir/probe.swf"});
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(reportedAll({"root", "page", "child", "post", "empty", "missing"}),
                             30000);
    // Its own address, and its child's, as they are on the web.
    QCOMPARE(first("root"), QStringLiteral("http://evil.example/dir/probe.swf"));
    // Its page's domain names neither this machine nor the program's port.
    QCOMPARE(first("page"), QStringLiteral("http://swfscout.localhost/"));
    QCOMPARE(first("child"), QStringLiteral("http://evil.example/dir/child.swf"));
    // A POST goes out as one, with its body, and its answer comes back.
    QCOMPARE(first("post"), QStringLiteral("complete:echo=a=1&b=two"));
    {
        const std::lock_guard lock(mutex_);
        QCOMPARE(QString::fromStdString(posted_),
                 QStringLiteral("application/x-www-form-urlencoded|a=1&b=two"));
    }
    // An empty answer completes; a 404 fails, as in a browser.
    QCOMPARE(first("empty"), QStringLiteral("complete:"));
    QCOMPARE(first("missing"), QStringLiteral("ioerror"));
    // A video resolves against the movie's own address.
    QTRY_VERIFY_WITH_TIMEOUT(fx_->server().targets().end() !=
                                 std::find(fx_->server().targets().begin(),
                                           fx_->server().targets().end(),
                                           std::string("http://evil.example/dir/test.flv")),
                             10000);
    // Nothing of the program shows: no loopback address, port or token in any
    // request, and the movie's server is told the movie's own address.
    for (const auto& target : fx_->server().targets())
        QVERIFY2(target.find("127.0.0.1") == std::string::npos, target.c_str());
    const auto headers = fx_->server().lastHeaders();
    const auto referer = headers.find("Referer");
    QVERIFY(referer != headers.end());
    QCOMPARE(referer->second, std::string("http://evil.example/dir/probe.swf"));
    QVERIFY(headers.find("Origin") == headers.end());
}

void PlayerTest::savedDataIsTheDomainsAndLastsTheRun() {
    const std::string page = "http://good.example/page.html?x=.swf";
    list(
        {"http://good.example/so.swf", "http://evil.example/so.swf", QString::fromStdString(page)});
    fx_->doubleClickRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(reported("so"), QStringList({"good.example:none"}), 30000);
    fx_->doubleClickRow(1); // another domain reads nothing of the first one's
    QTRY_COMPARE_WITH_TIMEOUT(reported("so").size(), 2, 30000);
    QCOMPARE(reported("so").value(1), QStringLiteral("evil.example:none"));
    fx_->doubleClickRow(0); // played again, it finds what it saved
    QTRY_COMPARE_WITH_TIMEOUT(reported("so").size(), 3, 30000);
    QCOMPARE(reported("so").value(2), QStringLiteral("good.example:good.example"));
    // A page shown between (a show of its own, the player page's next one
    // fresh): played again, the movie still finds what it saved.
    fx_->doubleClickRow(2);
    const auto pageAsked = [&] {
        const auto targets = fx_->server().targets();
        return std::find(targets.begin(), targets.end(), page) != targets.end();
    };
    QTRY_VERIFY_WITH_TIMEOUT(pageAsked(), 30000);
    fx_->doubleClickRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(reported("so").size(), 4, 30000);
    QCOMPARE(reported("so").value(3), QStringLiteral("good.example:good.example"));
}

void PlayerTest::idleViewIsWhiteAndAStagesMarginItsOwnColour() {
    ui::BrowserView* browser = fx_->w().browser;
    const QRect r = browser->rect();
    const QList<QPoint> points = {r.center(),
                                  r.topLeft() + QPoint(2, 2),
                                  r.topRight() + QPoint(-2, 2),
                                  r.bottomLeft() + QPoint(2, -2),
                                  r.bottomRight() + QPoint(-2, -2),
                                  QPoint(r.center().x(), 2),
                                  QPoint(2, r.center().y())};
    const auto allAre = [&](const QColor& colour) {
        for (const QPoint& p : points)
            if (testsupport::screenColourAt(browser, p) != colour) return false;
        return true;
    };
    // Ready before any module: the player page has readied Ruffle with its warm-up
    // movie, whose player has gone, and is white edge to edge.
    QTRY_VERIFY_WITH_TIMEOUT(
        testsupport::webView(browser) != nullptr &&
            testsupport::webView(browser)->url().path().endsWith(QLatin1String("/play.html")),
        15000);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::playerIsReadyAndIdle(browser), 15000);
    QVERIFY(allAre(Qt::white));
    // A 40 x 30 red stage in the wider view: red to the edges, no black bars.
    list({"http://modules.test/small.swf"});
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(allAre(Qt::red), 30000);
}

// Ruffle asks for the gamepads on every frame; had the page let it, the web
// engine (whose browser side lives in this process) would poll the devices 60
// times a second from then on, playing or not.
void PlayerTest::aPlayingMovieStartsNoDevicePolling() {
    ui::BrowserView* browser = fx_->w().browser;
    list({"http://modules.test/small.swf"});
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        testsupport::screenColourAt(browser, browser->rect().center()) == QColor(Qt::red), 30000);
    // Counts Ruffle's asks from now on, passing each to what the page has.
    QWebEngineView* view = testsupport::webView(browser);
    testsupport::evaluate(view,
                          QStringLiteral("(() => { const w = window.playing(); w.gamepadAsks = 0; "
                                         "const asked = w.navigator.getGamepads; "
                                         "w.navigator.getGamepads = function () { w.gamepadAsks++; "
                                         "return asked.call(w.navigator); }; return true; })()"));
    QTRY_VERIFY_WITH_TIMEOUT(
        testsupport::evaluate(view, QStringLiteral("window.playing().gamepadAsks")).toInt() > 2,
        15000);
    const std::vector<std::string> threads = testsupport::threadNames();
    QVERIFY(std::find(threads.begin(), threads.end(), "Gamepad polling") == threads.end());
}

void PlayerTest::httpsModulesGoThroughTheGatewaysTunnel() {
    // The engine opens a tunnel to the gateway, takes its certificate (the
    // run's own, and only that one) and asks for the module inside; the gateway
    // fetches it with the program's client, through the user's https proxy.
    // That proxy is the loopback service, which speaks no TLS: what shows the
    // way is the tunnel the client asks it for.
    std::mutex connectsMutex;
    QStringList connects;
    fx_->server().http().set_pre_routing_handler(
        [&](const httplib::Request& req, httplib::Response&) {
            if (req.method == "CONNECT") {
                const std::lock_guard lock(connectsMutex);
                connects << QString::fromStdString(req.target);
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    const testsupport::ScopedEnv httpsProxy("https_proxy", fx_->server().origin());
    list({"https://secure.example/dir/probe.swf"});
    fx_->doubleClickRow(0);
    const auto seen = [&] {
        const std::lock_guard lock(connectsMutex);
        return connects;
    };
    QTRY_VERIFY_WITH_TIMEOUT(seen().contains(QStringLiteral("secure.example:443")), 30000);
    fx_->server().http().set_pre_routing_handler(nullptr);
}

// Another host's data reaches the movie only where that host's policy file
// admits the movie's host; its images and movies show without one.
void PlayerTest::anotherHostsDataOnlyWhereItsPolicyAdmitsTheMovie() {
    list({"http://evil.example/dir/xdomain.swf"});
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(reportedAll({"open", "closed", "other", "image", "movie"}), 30000);
    QCOMPARE(first("open"), QStringLiteral("complete:data")); // its policy names *.evil.example
    QCOMPARE(first("closed"), QStringLiteral("ioerror"));     // no policy file
    QCOMPARE(first("other"), QStringLiteral("ioerror"));      // a policy for good.example only
    QCOMPARE(first("image"), QStringLiteral("shown:3x2"));
    QVERIFY2(first("movie").startsWith(QStringLiteral("shown:")), qPrintable(first("movie")));
    // The closed host was asked for its data, as a browser asks; nothing of
    // the answer reached the movie.
    const auto targets = fx_->server().targets();
    QVERIFY(std::find(targets.begin(), targets.end(), "http://closed.example/crossdomain.xml") !=
            targets.end());
}

// A trickled answer is handed over piece by piece: its first piece reaches the
// player page before its last leaves the server, and the movie gets it whole.
// (Ruffle 0.6.0 gives a movie its loads whole: its progress events come at the
// end, whatever the network does, so only the page shows the pieces arrive.)
void PlayerTest::answersReachThePlayerAsTheyArrive() {
    list({"http://evil.example/dir/stream.swf"});
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(!reported(QStringLiteral("loaded")).isEmpty(), 30000);
    QCOMPARE(reported(QStringLiteral("loaded")).value(0), QString::number(slowMovie_.size()));
    // A fetch in the player page's frame that plays, read as it comes.
    lastPieceSent_ = false;
    QWebEngineView* view = testsupport::webView(fx_->w().browser);
    QVERIFY(view != nullptr);
    view->page()->runJavaScript(QStringLiteral(
        "(() => { const w = window.playing();"
        "w.fetch('http://evil.example/dir/slow.swf').then(r => r.body.getReader().read())"
        "  .then(x => w.fetch('http://evil.example/report?first=' + x.value.length)); })()"));
    QTRY_VERIFY_WITH_TIMEOUT(!reported(QStringLiteral("first")).isEmpty(), 30000);
    const std::lock_guard lock(mutex_);
    QCOMPARE(beforeLastPiece_, std::vector<bool>{true});
}

// Ruffle leaves part of each player behind until the page or frame that made
// it goes: the player page plays in frames of itself, and after a number of
// plays the next one moves to a fresh frame while the old one goes. No load is
// seen, and the play in the new frame keeps its own reach.
void PlayerTest::playsMoveToAFreshFrameAndTheOldOneGoes() {
    ui::BrowserView* browser = fx_->w().browser;
    list({"http://modules.test/small.swf", "http://modules.test/blue.swf",
          "http://evil.example/dir/probe.swf"});
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::showsColour(browser, 0xFF0000), 30000);
    QWebEngineView* view = testsupport::webView(browser);
    QVERIFY(testsupport::evaluate(view, QStringLiteral("window.playing().first = true")).toBool());
    int loads = 0;
    connect(view, &QWebEngineView::loadStarted, this, [&loads] { ++loads; });
    const player::Gateway& gateway = startup_.player().gateway();
    const int ruffleFetches = gateway.ownAnswers("/ruffle/ruffle.js");
    const int framesMade = gateway.ownAnswers("/frame.html");
    for (int i = 1; i <= 50; ++i) {
        fx_->doubleClickRow(i % 2);
        const std::uint32_t colour = i % 2 ? 0x0000FF : 0xFF0000;
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::showsColour(browser, colour), 30000);
    }
    QCOMPARE(loads, 0);
    QCOMPARE(testsupport::evaluate(view, QStringLiteral("window.playing().first === true")),
             QVariant(false));
    QVERIFY(
        testsupport::evaluate(view, QStringLiteral("document.querySelectorAll('iframe').length"))
            .toInt() <= 2);
    // Ruffle's WebAssembly came once, to the page on top: no frame fetched it.
    const QString wasmFetches = QStringLiteral(
        ".performance.getEntriesByType('resource').filter(r => r.name.endsWith('.wasm')).length");
    QCOMPARE(testsupport::evaluate(view, QStringLiteral("window") + wasmFetches).toInt(), 1);
    QCOMPARE(testsupport::evaluate(view, QStringLiteral("window.playing()") + wasmFetches).toInt(),
             0);
    // Ruffle's script came to the first frame: the frames readied after it
    // took it from the engine's memory.
    QVERIFY(gateway.ownAnswers("/frame.html") >= framesMade + 2);
    QCOMPARE(gateway.ownAnswers("/ruffle/ruffle.js"), ruffleFetches);
    fx_->doubleClickRow(2);
    QTRY_VERIFY_WITH_TIMEOUT(reportedAll({"root", "child", "empty"}), 30000);
    QCOMPARE(first("root"), QStringLiteral("http://evil.example/dir/probe.swf"));
}

// The first player in a frame starts slower than the next: when the next play
// moves to the spare frame and the user pauses, the spare readies a player of
// its own with nothing to play and lets it go once it has loaded, and the play
// that moves there finds Ruffle ready.
void PlayerTest::aSpareReadiesItsPlayerWhileTheUserPauses() {
    ui::BrowserView* browser = fx_->w().browser;
    list({"http://modules.test/small.swf", "http://modules.test/blue.swf"});
    const QString spare = QStringLiteral("document.querySelector('iframe.spare')");
    // The plays of the frame that plays, playing nothing among them.
    const QString playsHere = QStringLiteral(
        "(() => { const p = window.playing().performance; return p.getEntriesByName('play')"
        ".length + p.getEntriesByName('ready Ruffle').length; })()");
    // Each preview shows the other module's colour: the one asked for is the one seen.
    int previews = 0;
    const auto preview = [&] {
        const int row = previews++ % 2;
        fx_->doubleClickRow(row);
        return QTest::qWaitFor(
            [&] { return testsupport::showsColour(browser, row ? 0x0000FF : 0xFF0000); }, 30000);
    };
    // Previews one after another, until the next one moves to the spare.
    QVERIFY(preview());
    QWebEngineView* view = testsupport::webView(browser);
    while (previews < 30 && testsupport::evaluate(view, playsHere).toInt() < 20)
        QVERIFY(preview());
    QVERIFY(testsupport::evaluate(view, spare + QStringLiteral(" !== null")).toBool());
    // The user pauses: the spare's player comes, loads nothing and goes.
    const QString warmed =
        QStringLiteral("(() => { const w = %1.contentWindow; return w.performance"
                       ".getEntriesByName('Ruffle ready').length === 1 && "
                       "w.document.querySelector('ruffle-player') === null; })()")
            .arg(spare);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::evaluate(view, warmed).toBool(), 30000);
    QVERIFY(testsupport::evaluate(view, spare + QStringLiteral(".contentWindow.warmed = true"))
                .toBool());
    // The next preview moves to that frame.
    QVERIFY(preview());
    QCOMPARE(testsupport::evaluate(view, QStringLiteral("window.playing().warmed === true")),
             QVariant(true));
}

// Should the page on top fail to give a frame Ruffle's compiled WebAssembly,
// the frame fetches and compiles its own, and plays.
void PlayerTest::aFrameMakesItsOwnRuffleWhenThePageOnTopCannot() {
    ui::BrowserView* browser = fx_->w().browser;
    list({"http://modules.test/small.swf", "http://modules.test/blue.swf"});
    fx_->doubleClickRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::showsColour(browser, 0xFF0000), 30000);
    QWebEngineView* view = testsupport::webView(browser);
    QVERIFY(testsupport::evaluate(view, QStringLiteral("window.playing().first = true; "
                                                       "window.ruffleCore = () => "
                                                       "Promise.reject(new Error('none')); true"))
                .toBool());
    // Past the twentieth play, a fresh frame plays.
    for (int i = 1; i <= 25; ++i) {
        fx_->doubleClickRow(i % 2);
        const std::uint32_t colour = i % 2 ? 0x0000FF : 0xFF0000;
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::showsColour(browser, colour), 30000);
    }
    QCOMPARE(testsupport::evaluate(view, QStringLiteral("window.playing().first === true")),
             QVariant(false));
    QCOMPARE(testsupport::evaluate(
                 view, QStringLiteral("window.playing().performance.getEntriesByType('resource')"
                                      ".filter(r => r.name.endsWith('.wasm')).length"))
                 .toInt(),
             1);
}

int main(int argc, char** argv) {
    return testsupport::runWindowTests<PlayerTest>(argc, argv);
}

#include "player_test.moc"
