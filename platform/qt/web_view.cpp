// The web view, white until it is told what to show.

#include "platform/qt/web_view.h"

#include "platform/http/percent_encoding.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QQuickWidget>
#include <QVBoxLayout>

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

WebView::WebView(QWidget* parent)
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

WebView::~WebView() = default;

void WebView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The window's first frame is being drawn: start the engine once it is on screen.
    if (engine_ == nullptr && !engineQueued_) {
        engineQueued_ = true;
        QMetaObject::invokeMethod(this, &WebView::startEngine, Qt::QueuedConnection);
    }
}

bool WebView::startEngine() {
    if (engine_ != nullptr) return true;
    if (engineFailed_) return false;
    const std::optional<EngineSetup> setup = prepareEngine();
    const CreateEngineView create = setup ? loadEngine() : nullptr;
    if (create == nullptr) { // nothing to show pages with: the view stays white
        engineFailed_ = true;
        return false;
    }
    EngineEvents events;
    events.loadFinished = [this](bool ok) { pageLoaded(address(), ok); };
    events.pageGone = [this] { pageGone(); };
    engine_.reset(create(this, *setup, events));
    layout()->addWidget(engine_->widget());
    engineStarted();
    return true;
}

void WebView::endEngine() {
    engine_.reset();
    engineFailed_ = true;
}

void WebView::load(const std::string& address, bool endShown, const ProxyCredential& credential) {
    if (engine_ != nullptr)
        engine_->load(QUrl::fromEncoded(QByteArray::fromStdString(address)), endShown, credential);
}

void WebView::runScript(const std::string& script) {
    if (engine_ != nullptr) engine_->runScript(QString::fromStdString(script));
}

std::string WebView::address() const {
    return engine_ ? engine_->url().toEncoded().toStdString() : std::string{};
}

QWidget* WebView::engineView() const {
    return engine_ ? engine_->widget() : nullptr;
}

std::string webAddress(std::string_view address) {
    // Longer than the web engine accepts (and no address of any use).
    constexpr std::size_t kMaxAddressBytes = std::size_t{2} << 20;
    if (address.size() > kMaxAddressBytes) return {};
    const std::string wire = wireAddress(address);
    if (wire.size() > kMaxAddressBytes) return {};
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(wire), QUrl::StrictMode);
    if (!url.isValid() || !isWebAddress(url) || url.host().isEmpty()) return {};
    return url.toEncoded().toStdString();
}

std::filesystem::path shippedDataDir() {
    const std::filesystem::path appDir = QCoreApplication::applicationDirPath().toStdString();
    return appDir.parent_path() / "share" / "swfscout";
}

} // namespace platform
