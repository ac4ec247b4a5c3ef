#include "platform/qt/browser_view.h"

#include "platform/ascii.h"
#include "platform/http/percent_encoding.h"
#include "platform/qt/engine_view.h"
#include "platform/qt/player_host.h"
#include "player/gateway.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QQuickWidget>
#include <QVBoxLayout>
#include <unistd.h>

namespace platform {
namespace {

// The Qt WebEngine plug-in, found from the program's own folder (the build
// says where: the same place in the build tree and once installed).
CreateEngineView loadEngine() {
    QLibrary plugin(QCoreApplication::applicationDirPath() + QStringLiteral("/" SWFSCOUT_PLUGIN));
    plugin.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    return reinterpret_cast<CreateEngineView>(plugin.resolve(kCreateEngineView));
}

} // namespace

BrowserView::BrowserView(QWidget* parent)
    : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette blank = palette();
    blank.setColor(QPalette::Window, Qt::white);
    setPalette(blank);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The web view draws through a texture, which needs a window made for that.
    // An empty texture-drawn child from the start makes the window that way when
    // it is first shown, instead of destroying and remaking it (a flash and a lost
    // focus) when the web view arrives.
    auto* placeholder = new QQuickWidget(this);
    placeholder->setGeometry(0, 0, 1, 1);
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder->lower();
}

BrowserView::~BrowserView() {
    engine_.reset(); // the page goes, and with it every request it has open
    player_.reset();
}

void BrowserView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The window's first frame is being drawn: start the engine once it is on screen.
    if (engine_ == nullptr && !engineQueued_) {
        engineQueued_ = true;
        QMetaObject::invokeMethod(this, &BrowserView::startEngine, Qt::QueuedConnection);
    }
}

void BrowserView::startEngine() {
    if (engine_ != nullptr || engineFailed_) return;
    // The gateway first: the engine reads its switches, the proxy among them,
    // when it starts, and must never reach the web another way.
    if (player_ == nullptr)
        player_ = std::make_unique<PlayerHost>(
            shippedRuffleDir(), gatewayPortIn(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
    const CreateEngineView create = player_->running() ? loadEngine() : nullptr;
    if (create == nullptr) { // nothing to show modules with: the view stays blank
        engineFailed_ = true;
        return;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            withGatewayProxy(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), player_->port()));
    const EngineSetup setup{QStringLiteral("127.0.0.1"), player_->proxyUser(),
                            player_->proxyPassword(), player_->certificateDer()};
    engine_.reset(create(this, setup,
                         [this](bool ok) { playerReady_ = ok && isPlayerPage(engine_->url()); }));
    layout()->addWidget(engine_->widget());
    showBlank(); // the player page, blank: Ruffle gets ready while the user searches
}

QWidget* BrowserView::engineView() const {
    return engine_ ? engine_->widget() : nullptr;
}

bool BrowserView::isPlayerPage(const QUrl& url) const {
    return url.toString(QUrl::RemoveQuery).toStdString() == player_->gateway().playerAddress();
}

namespace {

bool isUnreserved(unsigned char c) {
    return platform::isAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
}

// \p text as a script's string literal: only letters, digits, - _ . ~ and
// %XX stand in the quotes, which decodeURIComponent() reads back.
QString scriptText(std::string_view text) {
    return QStringLiteral("decodeURIComponent('%1')")
        .arg(QString::fromStdString(percentEncode(text, isUnreserved)));
}

} // namespace

void BrowserView::showBlank() {
    player_->gateway().playNothing();
    if (playerReady_ && isPlayerPage(engine_->url())) {
        engine_->runScript(QStringLiteral("play('', '', '')"));
    } else {
        playerReady_ = false;
        engine_->load(QUrl(QString::fromStdString(player_->gateway().playerAddress())));
    }
}

void BrowserView::setAddress(std::string_view address) {
    startEngine();
    if (engine_ == nullptr) return;
    // Longer than the web engine accepts (and no module address of any use): blank, at once.
    constexpr std::size_t kMaxAddressBytes = std::size_t{2} << 20;
    if (address.size() > kMaxAddressBytes) {
        showBlank();
        return;
    }
    const std::string wire = wireAddress(address);
    if (wire.size() > kMaxAddressBytes) {
        showBlank();
        return;
    }
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(wire), QUrl::StrictMode);
    if (!url.isValid() || !isWebAddress(url) || url.host().isEmpty()) {
        showBlank();
        return;
    }
    const std::string module = url.toEncoded().toStdString();
    if (!url.path().endsWith(QLatin1String(".swf"), Qt::CaseInsensitive)) {
        player_->gateway().showPage(module);
        playerReady_ = false;
        engine_->load(url);
        return;
    }
    // The module's folder: relative loads resolve beside it, as on a page
    // standing beside the module.
    std::string_view folder = std::string_view(module).substr(0, module.find_first_of("?#"));
    folder = folder.substr(0, folder.rfind('/') + 1);
    const std::string token = player_->gateway().playModule(module);
    // The player page is loaded afresh now and then: the web engine keeps part
    // of what each Ruffle instance held until its page goes, and the warm swap
    // below keeps the page.
    constexpr int kPlaysPerPage = 20;
    if (playerReady_ && isPlayerPage(engine_->url()) && ++playsOnPage_ < kPlaysPerPage) {
        // The player is loaded and warm: only the movie changes.
        engine_->runScript(
            QStringLiteral("play('%1', %2, %3)")
                .arg(QString::fromStdString(token), scriptText(module), scriptText(folder)));
    } else {
        playerReady_ = false;
        playsOnPage_ = 0;
        const std::string page = player_->gateway().playerAddress(token) +
                                 "&movie=" + percentEncode(module, isUnreserved) +
                                 "&base=" + percentEncode(folder, isUnreserved);
        engine_->load(QUrl::fromEncoded(QByteArray::fromStdString(page)));
    }
}

void prepareWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Pages in the view speak the window's language, whatever the system's, and
    // Chromium prints only fatal errors. The user's own flags come after ours, so
    // theirs win.
    QByteArray flags = "--lang=zh-CN --log-level=3";
    const QByteArray own = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!own.isEmpty()) flags += ' ' + own;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

} // namespace platform
