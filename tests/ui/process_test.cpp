// The program as a user starts it: its own process, its own window, closed the
// way a window manager's close button closes it. Checks what it prints and how
// fast it ends.

#include "tests/support/local_server.h"
#include "tests/support/real_input.h"
#include "tests/support/swf.h"
#include "tests/support/x_display.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>

using testsupport::Display;

namespace {

// The program beside this test in the build tree, with a clean environment:
// nothing asks it to print, and its traffic goes to \p proxy.
class Program {
public:
    explicit Program(const testsupport::LocalServer& proxy) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
        env.insert(QStringLiteral("http_proxy"), QString::fromStdString(proxy.origin()));
        env.insert(QStringLiteral("no_proxy"), QString());
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QCoreApplication::applicationDirPath() + QStringLiteral("/swfscout"), {});
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    QProcess& process() { return process_; }

    /// Waits for the window, \returns it (0 if it never came).
    xcb_window_t window(Display& display) {
        xcb_window_t w = 0;
        (void)QTest::qWaitFor([&] { return (w = display.find("SWF Scout")) != 0; }, 60000);
        return w;
    }

private:
    QProcess process_;
};

// Whether a web engine renderer of the program runs. The engine starts two
// zygote processes; a renderer is forked from one and keeps its command line.
bool hasRenderer() {
    int zygotes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream cmdline(entry.path() / "cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        if (args.find("--type=zygote") != std::string::npos &&
            args.find("--application-name=swfscout") != std::string::npos)
            ++zygotes;
    }
    return zygotes > 2;
}

} // namespace

class ProcessTest : public QObject {
    Q_OBJECT

private slots:
    void plainStartAndClosePrintNothing();
    void closingDuringAModuleEndsWithinASecond_data();
    void closingDuringAModuleEndsWithinASecond();
};

void ProcessTest::plainStartAndClosePrintNothing() {
    testsupport::LocalServer service;
    service.onAnyGet([](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    Display display;
    QVERIFY(display.ok());
    Program program(service);
    const xcb_window_t window = program.window(display);
    QVERIFY(window != 0);
    // The web engine starts after the first frame and renders the blank player.
    QTRY_VERIFY_WITH_TIMEOUT(hasRenderer(), 20000);
    QElapsedTimer closing;
    closing.start();
    display.close(window);
    QVERIFY(program.process().waitForFinished(10000));
    qInfo("plain close took %lld ms", closing.elapsed());
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
    QCOMPARE(QString::fromUtf8(program.process().readAll()), QString());
}

void ProcessTest::closingDuringAModuleEndsWithinASecond_data() {
    QTest::addColumn<QString>("kind");
    // The module's server sends a few bytes and then stalls.
    QTest::newRow("stalled module") << "stalled";
    // The module plays, loading a large answer at every frame: the page is busy
    // and answers are being written to it when the window closes.
    QTest::newRow("busy module, large answers") << "busy";
    // A page (its address ends with ".swf" only in its query) that calls
    // alert() without end, or asks to be stayed on.
    QTest::newRow("page calling alert() in a loop") << "alert";
    QTest::newRow("page asking to stay") << "beforeunload";
}

void ProcessTest::closingDuringAModuleEndsWithinASecond() {
    QFETCH(QString, kind);
    const bool busy = kind == QLatin1String("busy");
    const bool page = kind == QLatin1String("alert") || kind == QLatin1String("beforeunload");
    // The page tells the service it runs (a synchronous request, which has
    // arrived before the script goes on), then misbehaves.
    const std::string ran =
        "const x = new XMLHttpRequest(); x.open('GET', '/ran', false); x.send();";
    const std::string script = kind == QLatin1String("alert")
                                   ? ran + "for (;;) alert('QQ安全中心：您的登录已过期');"
                                   : "addEventListener('beforeunload', e => { e.preventDefault(); "
                                     "e.returnValue = 'x'; });" +
                                         ran;
    testsupport::LocalServer service;
    std::atomic<int> moduleRequests{0};
    std::atomic<bool> pageRan{false};
    const std::string busyMovie = testsupport::scriptedSwf(
        {testsupport::avm1::loadVariables("http://modules.test/big.txt")}, 30);
    const std::string chunk(std::size_t{1} << 20, 'a');
    std::atomic<std::size_t> bigWritten{0};
    service.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        if (req.target.find("uin=") != std::string::npos) {
            res.set_content(page ? "<embed src=\"http://modules.test/page.html?x=.swf\">"
                                 : "<embed src=\"http://modules.test/m.swf\">",
                            "text/html");
            return;
        }
        if (req.target.ends_with("/ran")) {
            pageRan = true;
            res.status = 204;
            return;
        }
        ++moduleRequests;
        if (page) {
            res.set_content("<script>" + script + "</script>", "text/html");
        } else if (!busy) {
            res.set_chunked_content_provider(
                "application/x-shockwave-flash",
                [&service](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0) sink.write("FWS", 3);
                    service.holdUntilReleased(std::chrono::seconds{60});
                    return false;
                });
        } else if (req.target.ends_with("/m.swf")) {
            res.set_content(busyMovie, "application/x-shockwave-flash");
        } else {
            res.set_content_provider(std::size_t{48} << 20, "text/plain",
                                     [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         bigWritten += chunk.size();
                                         return sink.write(chunk.data(), chunk.size());
                                     });
        }
    });
    Display display;
    QVERIFY(display.ok());
    Program program(service);
    const xcb_window_t window = program.window(display);
    QVERIFY(window != 0);
    const QString id = QString::number(window);
    // Type a number and press Enter, then double-click the first row.
    testsupport::xdotool({"mousemove", "--window", id, "100", "19"}); // into the number box
    testsupport::xdotool({"click", "1"});
    testsupport::xdotool({"type", "10001"});
    testsupport::xdotool({"key", "Return"});
    testsupport::xdotool({"mousemove", "--window", id, "60", "71"}); // first row of the list
    // Input given while the search runs is dropped: double-click until the module is asked for.
    for (int tries = 0; tries < 20 && moduleRequests == 0; ++tries) {
        testsupport::xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
        if (QTest::qWaitFor([&] { return moduleRequests > 0; }, 1500)) break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(moduleRequests > 0, 30000);
    // Busy: a large answer is on its way to the movie.
    if (busy) QTRY_VERIFY_WITH_TIMEOUT(bigWritten > (std::size_t{16} << 20), 30000);
    if (page) QTRY_VERIFY_WITH_TIMEOUT(pageRan, 30000);
    // Nothing of a page shows outside the view: the window is the only one on screen.
    QCOMPARE(display.shownWindows(), std::vector<std::string>{"SWF Scout"});

    QElapsedTimer closing;
    closing.start();
    display.close(window);
    QVERIFY(program.process().waitForFinished(10000));
    const qint64 ms = closing.elapsed();
    service.release();
    QCOMPARE(program.process().exitCode(), 0);
    QVERIFY2(ms < 1000, qPrintable(QStringLiteral("the program took %1 ms to end").arg(ms)));
}

QTEST_GUILESS_MAIN(ProcessTest)

#include "process_test.moc"
