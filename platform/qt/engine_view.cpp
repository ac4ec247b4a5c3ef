#include "platform/qt/engine_view.h"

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
    WebEngineView(QWidget* parent, const EngineSetup& setup,
                  const std::function<void(bool)>& loadFinished)
        : profile_(new QWebEngineProfile) // no storage name: off the record
    {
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
        QObject::connect(view_, &QWebEngineView::loadFinished, view_, loadFinished);
    }
    ~WebEngineView() override {
        delete view_; // the page must go before its profile
        delete profile_;
    }
    WebEngineView(const WebEngineView&) = delete;
    WebEngineView& operator=(const WebEngineView&) = delete;

    QWidget* widget() override { return view_; }
    void load(const QUrl& url) override { view_->setUrl(url); }
    QUrl url() const override { return view_->url(); }
    void runScript(const QString& script) override { view_->page()->runJavaScript(script); }

private:
    QWebEngineProfile* profile_;
    QWebEngineView* view_ = nullptr;
};

} // namespace
} // namespace platform

extern "C" Q_DECL_EXPORT platform::EngineView*
swfscoutCreateEngineView(QWidget* parent, const platform::EngineSetup& setup,
                         const std::function<void(bool)>& loadFinished) {
    return new platform::WebEngineView(parent, setup, loadFinished);
}
