#include "platform/qt/engine_view.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <csignal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
#include <QWebEngineDesktopMediaRequest>
#include <QWebEngineWebAuthUxRequest>
#endif
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QWebEnginePermission>
#endif

namespace platform {
namespace {

// What pages write to their console: off unless QT_LOGGING_RULES turns it on.
Q_LOGGING_CATEGORY(pageConsole, "swfscout.page", QtCriticalMsg)

// A page that goes nowhere but the web: no local files, no other schemes, no
// pop-ups. It is a guest in the window: nothing it asks for opens a box, a
// window or a chooser, and no box can hold a navigation or the close.
class GuardedPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return isWebAddress(url) || url == QUrl(QStringLiteral("about:blank"));
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    // As a browser answers once told to suppress a page's dialogs: alert()
    // returns at once, confirm() is false, prompt() is null.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString& message) override {
        // A page's "leave this page?" (beforeunload) comes here too, with the
        // engine's own text: the answer is always to leave, so that no page
        // holds the next preview or the close.
        return message == unloadQuestion();
    }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
        return false;
    }
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
        return {};
    }
    // A page can write megabytes in one message: one short line each, at most.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override {
        if (!pageConsole().isDebugEnabled()) return;
        QString line = message.left(200);
        line.replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '));
        qCDebug(pageConsole).noquote() << line;
    }

private:
    static QString unloadQuestion() {
        return QCoreApplication::translate(
            "QWebEnginePage",
            "Are you sure you want to leave this page? Changes that you made may not be saved.");
    }
};

// Says no to everything else a page can ask of the program: credentials,
// certificates, permissions, full screen, files, protocol handlers, screen
// capture, security keys. Each request is answered at once, without asking.
void refuseRequests(QWebEnginePage* page) {
    QObject::connect(page, &QWebEnginePage::authenticationRequired, page,
                     [](const QUrl&, QAuthenticator* auth) { *auth = QAuthenticator(); });
    QObject::connect(
        page, &QWebEnginePage::selectClientCertificate, page,
        [](QWebEngineClientCertificateSelection selection) { selection.selectNone(); });
    QObject::connect(page, &QWebEnginePage::fullScreenRequested, page,
                     [](QWebEngineFullScreenRequest request) { request.reject(); });
    QObject::connect(page, &QWebEnginePage::fileSystemAccessRequested, page,
                     [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    QObject::connect(page, &QWebEnginePage::registerProtocolHandlerRequested, page,
                     [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QObject::connect(page, &QWebEnginePage::permissionRequested, page,
                     [](QWebEnginePermission permission) { permission.deny(); });
#else
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                         page->setFeaturePermission(origin, feature,
                                                    QWebEnginePage::PermissionDeniedByUser);
                     });
#endif
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    QObject::connect(page, &QWebEnginePage::desktopMediaRequested, page,
                     [](const QWebEngineDesktopMediaRequest& request) { request.cancel(); });
    QObject::connect(page, &QWebEnginePage::webAuthUxRequested, page,
                     [](QWebEngineWebAuthUxRequest* request) { request->cancel(); });
#endif
}

class WebEngineView final : public EngineView {
public:
    WebEngineView(QWidget* parent, const EngineSetup& setup, const EngineEvents& events)
        : profile_(new QWebEngineProfile) // no storage name: off the record
        , events_(events) {
        // The window speaks Chinese; so do the pages in it (navigator.language
        // comes from the engine's --lang switch, set at start).
        profile_->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
        QWebEngineSettings* settings = profile_->settings();
        settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        // Nothing of a page reaches the program's clipboard, screen or window,
        // and the network only through the gateway (see withProxyOnly()).
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        settings->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
        settings->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
        settings->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
        settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
        // A download is dropped before it starts.
        QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                         [](QWebEngineDownloadRequest* download) { download->cancel(); });

        view_ = new QWebEngineView(parent);
        auto* page = new GuardedPage(profile_, view_);
        view_->setPage(page);
        refuseRequests(page);
        // The gateway asks for the run's credential; no other proxy gets it.
        QObject::connect(page, &QWebEnginePage::proxyAuthenticationRequired, page,
                         [setup](const QUrl&, QAuthenticator* auth, const QString& proxyHost) {
                             if (proxyHost != setup.proxyHost) {
                                 *auth = QAuthenticator(); // cancelled
                                 return;
                             }
                             auth->setUser(setup.proxyUser);
                             auth->setPassword(setup.proxyPassword);
                         });
        // Inside its tunnels the gateway shows the run's own certificate (it
        // checks the real server itself): that one, alone, is accepted.
        QObject::connect(page, &QWebEnginePage::certificateError, page,
                         [der = setup.certificateDer](const QWebEngineCertificateError& error) {
                             QWebEngineCertificateError decision = error;
                             const QList<QSslCertificate> chain = error.certificateChain();
                             if (!der.isEmpty() && chain.size() == 1 &&
                                 chain.front().toDer() == der)
                                 decision.acceptCertificate();
                             else
                                 decision.rejectCertificate();
                         });
        view_->setContextMenuPolicy(Qt::NoContextMenu);
        told_ << QObject::connect(view_, &QWebEngineView::loadFinished, view_, [this](bool ok) {
            if (!leaving_) events_.loadFinished(ok);
        });
        told_ << QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                                  [this] { rendererEnded(); });
        // Should the engine never tell of a renderer's end, the next address
        // loads all the same.
        leaveLimit_.setSingleShot(true);
        leaveLimit_.setInterval(2000);
        QObject::connect(&leaveLimit_, &QTimer::timeout, view_, [this] { loadNext(); });
    }
    ~WebEngineView() override {
        // The engine may tell of the page's end as it goes: nobody listens now.
        for (const QMetaObject::Connection& connection : std::as_const(told_))
            QObject::disconnect(connection);
        leaveLimit_.stop();
        delete view_; // the page must go before its profile
        delete profile_;
    }
    WebEngineView(const WebEngineView&) = delete;
    WebEngineView& operator=(const WebEngineView&) = delete;

    QWidget* widget() override { return view_; }

    void load(const QUrl& url, bool endShown) override {
        next_ = url;
        if (leaving_) return; // loaded once the page being left has ended
        const qint64 pid = view_->page()->renderProcessPid();
        if (endShown && pid > 0 && isOwnRenderer(pid) &&
            ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
            // The next address loads once the engine knows the renderer has
            // ended: before, it could send the next page to the dead process.
            leaving_ = true;
            ++untold_;
            leaveLimit_.start();
            return;
        }
        view_->setUrl(url);
    }

    QUrl url() const override { return leaving_ ? next_ : view_->url(); }

    void runScript(const QString& script) override {
        if (!leaving_) view_->page()->runJavaScript(script);
    }

private:
    // The page's renderer has ended: the one ended for the next address, which
    // then loads, or one that ended on its own, whose page is gone.
    void rendererEnded() {
        if (untold_ > 0) {
            --untold_;
            if (leaving_) loadNext();
            return; // told late, after the next address was loaded all the same
        }
        view_->setUrl(QUrl(QStringLiteral("about:blank"))); // nothing of the dead page shows
        events_.pageGone();
    }

    void loadNext() {
        leaving_ = false;
        leaveLimit_.stop();
        view_->setUrl(next_);
    }

    // Whether \p pid is a renderer process of this program's engine. The engine
    // tells of a renderer's end a moment after the fact: the number may have
    // gone to another process meanwhile.
    static bool isOwnRenderer(qint64 pid) {
        // A renderer is forked by one of the engine's zygotes, which this
        // process started, and keeps the zygote's command line.
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly)) return false;
        const QList<QByteArray> args = cmdline.read(1 << 16).split('\0');
        if (!args.contains("--type=renderer") && !args.contains("--type=zygote")) return false;
        const qint64 self = QCoreApplication::applicationPid();
        qint64 ancestor = parentOf(pid);
        if (ancestor == self) return false; // a zygote itself
        for (int generation = 0; generation < 3 && ancestor > 1; ++generation) {
            ancestor = parentOf(ancestor);
            if (ancestor == self) return true;
        }
        return false;
    }

    static qint64 parentOf(qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return 0;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() : 0;
    }

    QWebEngineProfile* profile_;
    QWebEngineView* view_ = nullptr;
    EngineEvents events_;
    bool leaving_ = false; ///< the page's renderer was ended for next_
    int untold_ = 0;       ///< renderers ended here whose end the engine has not told yet
    QUrl next_;
    QTimer leaveLimit_;
    QList<QMetaObject::Connection> told_; ///< what tells the owner of the page's events
};

} // namespace
} // namespace platform

extern "C" Q_DECL_EXPORT platform::EngineView*
swfscoutCreateEngineView(QWidget* parent, const platform::EngineSetup& setup,
                         const platform::EngineEvents& events) {
    return new platform::WebEngineView(parent, setup, events);
}
