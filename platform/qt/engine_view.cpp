// The web view's Qt WebEngine part, a plug-in: a page in a profile of its own per load.

#include "platform/qt/engine_view.h"

#include "platform/qt/renderer_kill.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSslCertificate>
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
#include <memory>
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

// A profile of its own for each page: nothing on disk, nothing shared with
// the pages before or after it.
QWebEngineProfile* newProfile() {
    auto* profile = new QWebEngineProfile; // no storage name: off the record
    // The window speaks Chinese; so do the pages in it (navigator.language
    // comes from the engine's --lang switch, set at start).
    profile->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
    QWebEngineSettings* settings = profile->settings();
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
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    return profile;
}

// One page the view shows, in its own profile, with the credential it answers
// the gateway with. Going, it takes every request of the page with it.
class Show {
public:
    Show(const EngineSetup& setup, ProxyCredential credential)
        : profile_(newProfile())
        , page_(new GuardedPage(profile_))
        , credential_(std::move(credential)) {
        refuseRequests(page_);
        // The gateway asks for this page's credential; no other proxy gets it.
        QObject::connect(page_, &QWebEnginePage::proxyAuthenticationRequired, page_,
                         [this, host = setup.proxyHost](const QUrl&, QAuthenticator* auth,
                                                        const QString& proxyHost) {
                             if (proxyHost != host || credential_.user.isEmpty()) {
                                 *auth = QAuthenticator(); // cancelled
                                 return;
                             }
                             auth->setUser(credential_.user);
                             auth->setPassword(credential_.password);
                         });
        // Inside its tunnels the gateway shows the run's own certificate (it
        // checks the real server itself): that one, alone, is accepted.
        QObject::connect(page_, &QWebEnginePage::certificateError, page_,
                         [der = setup.certificateDer](const QWebEngineCertificateError& error) {
                             QWebEngineCertificateError decision = error;
                             const QList<QSslCertificate> chain = error.certificateChain();
                             if (!der.isEmpty() && chain.size() == 1 &&
                                 chain.front().toDer() == der)
                                 decision.acceptCertificate();
                             else
                                 decision.rejectCertificate();
                         });
    }
    ~Show() {
        page_->disconnect(); // nothing it says as it goes reaches anyone
        delete page_;        // the page must go before its profile
        delete profile_;
    }
    Show(const Show&) = delete;
    Show& operator=(const Show&) = delete;

    [[nodiscard]] QWebEnginePage* page() const { return page_; }
    /// Whether it has loaded nothing yet: the view's first, made with it.
    [[nodiscard]] bool unused() const { return credential_.user.isEmpty(); }
    void use(ProxyCredential credential) { credential_ = std::move(credential); }

private:
    QWebEngineProfile* profile_;
    QWebEnginePage* page_;
    ProxyCredential credential_;
};

class WebEngineView final : public EngineView {
public:
    WebEngineView(QWidget* parent, const EngineSetup& setup, const EngineEvents& events)
        : setup_(setup)
        , events_(events)
        , view_(new QWebEngineView(parent)) {
        view_->setContextMenuPolicy(Qt::NoContextMenu);
        // A page from the start, which the first load uses: the view never
        // makes one of its own, in the engine's default profile, which no
        // show owns and nothing would end.
        show(std::make_unique<Show>(setup_, ProxyCredential{}));
    }
    ~WebEngineView() override {
        delete view_;   // it shows the page: it goes first
        shown_.reset(); // the page, then its profile
    }
    WebEngineView(const WebEngineView&) = delete;
    WebEngineView& operator=(const WebEngineView&) = delete;

    QWidget* widget() override { return view_; }

    void load(const QUrl& url, bool endShown, const ProxyCredential& credential) override {
        if (shown_->unused()) {
            shown_->use(credential);
        } else {
            // The page left ends now, before anything of the next is asked for:
            // every renderer of the engine killed (the page's, its frames' and
            // workers': the view shows one page, and the next has none yet),
            // its page and profile gone, and with them every request it had
            // open (the gateway refuses any that still come). The next page is
            // a new one, in a profile of its own: no renderer of the page left
            // can be given it.
            if (endShown) endRenderers();
            show(std::make_unique<Show>(setup_, credential));
        }
        shown_->page()->setUrl(url);
    }

    QUrl url() const override { return shown_->page()->url(); }

    void runScript(const QString& script) override { shown_->page()->runJavaScript(script); }

private:
    // Shows \p next in the view, the page shown before going.
    void show(std::unique_ptr<Show> next) {
        QWebEnginePage* page = next->page();
        QObject::connect(page, &QWebEnginePage::loadFinished, page,
                         [this](bool ok) { events_.loadFinished(ok); });
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                         [this] { rendererEnded(); });
        view_->setPage(page);
        shown_ = std::move(next); // the page before goes here
    }

    // The page's renderer ended on its own (it crashed, was killed or ran out
    // of memory): nothing of the dead page shows.
    void rendererEnded() {
        shown_->page()->setUrl(QUrl(QStringLiteral("about:blank")));
        events_.pageGone();
    }

    EngineSetup setup_;
    EngineEvents events_;
    QWebEngineView* view_;
    std::unique_ptr<Show> shown_;
};

} // namespace
} // namespace platform

extern "C" Q_DECL_EXPORT platform::EngineView*
swfscoutCreateEngineView(QWidget* parent, const platform::EngineSetup& setup,
                         const platform::EngineEvents& events) {
    return new platform::WebEngineView(parent, setup, events);
}
