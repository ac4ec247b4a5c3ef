// The program as a user starts it: its own process, its own window, closed the
// way a window manager's close button closes it. Checks what it prints and how
// fast it ends.

#include "tests/support/local_server.h"
#include "tests/support/real_input.h"
#include "tests/support/swf.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <xcb/xcb.h>

namespace {

// Talks to the X server the test runs on, as a window manager would.
class Display {
public:
    Display()
        : c_(xcb_connect(nullptr, nullptr)) {}
    ~Display() { xcb_disconnect(c_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    [[nodiscard]] bool ok() const { return xcb_connection_has_error(c_) == 0; }

    /// The top-level window on screen titled \p title, or 0.
    xcb_window_t find(const char* title) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(c_, xcb_query_tree(c_, screen->root), nullptr);
        xcb_window_t found = 0;
        if (tree == nullptr) return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                c_, xcb_get_window_attributes(c_, children[i]), nullptr);
            const bool shown =
                attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!shown) continue;
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256),
                nullptr);
            if (name != nullptr) {
                const int length = xcb_get_property_value_length(name);
                if (length == static_cast<int>(std::strlen(title)) &&
                    std::memcmp(xcb_get_property_value(name), title,
                                static_cast<std::size_t>(length)) == 0)
                    found = children[i];
                std::free(name);
            }
        }
        std::free(tree);
        return found;
    }

    /// Asks \p window to close (WM_DELETE_WINDOW), as a close button does.
    void close(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c_);
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return a;
    }
    xcb_connection_t* c_;
};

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
        for (int i = 0; i < 200 && w == 0; ++i) {
            QTest::qWait(50);
            w = display.find("SWF Scout");
        }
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
    QTest::addColumn<bool>("busy");
    // The module's server sends a few bytes and then stalls.
    QTest::newRow("stalled module") << false;
    // The module plays, loading a large answer at every frame: the page is busy
    // and answers are being written to it when the window closes.
    QTest::newRow("busy module, large answers") << true;
}

void ProcessTest::closingDuringAModuleEndsWithinASecond() {
    QFETCH(bool, busy);
    testsupport::LocalServer service;
    std::atomic<int> moduleRequests{0};
    const std::string busyMovie = testsupport::scriptedSwf(
        {testsupport::avm1::loadVariables("http://modules.test/big.txt")}, 30);
    const std::string chunk(std::size_t{1} << 20, 'a');
    std::atomic<std::size_t> bigWritten{0};
    service.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        if (req.target.find("uin=") != std::string::npos) {
            res.set_content("<embed src=\"http://modules.test/m.swf\">", "text/html");
            return;
        }
        ++moduleRequests;
        if (!busy) {
            res.set_chunked_content_provider("application/x-shockwave-flash",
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
