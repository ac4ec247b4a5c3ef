// The web view that plays modules.

#include "ui/browser_view.h"

#include "player/gateway.h"
#include "player/play_session.h"
#include "player/player_host.h"

namespace ui {
namespace {

QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

BrowserView::BrowserView(player::PlayerHost& player, QWidget* parent)
    : platform::WebView(parent)
    , host_(player) {}

BrowserView::~BrowserView() {
    endEngine(); // the page goes, and with it every request it has open
    if (session_) host_.gateway().playNothing();
}

std::optional<platform::EngineSetup> BrowserView::prepareEngine() {
    // The engine must never reach the web but through the gateway.
    if (!host_.running()) return std::nullopt;
    session_ = std::make_unique<player::PlaySession>(host_.gateway());
    return platform::EngineSetup{QStringLiteral("127.0.0.1"), bytes(host_.certificateDer())};
}

void BrowserView::engineStarted() {
    show({}); // the blank player page: Ruffle gets ready while the user searches
}

void BrowserView::pageLoaded(const std::string& address, bool ok) {
    session_->loaded(address, ok);
}

void BrowserView::pageGone() {
    session_->pageGone();
}

void BrowserView::setAddress(std::string_view address) {
    if (!startEngine()) return;
    show(platform::webAddress(address));
}

void BrowserView::show(std::string_view address) {
    const player::ViewStep step = session_->show(address, this->address());
    if (step.kind == player::ViewStep::Kind::Run)
        runScript(step.text);
    else
        load(step.text, step.endShown,
             {QString::fromStdString(step.credential.user),
              QString::fromStdString(step.credential.password)});
}

} // namespace ui
