// The process set up the way the program runs it.

#include "ui/startup.h"

#include "platform/qt/engine_switches.h"
#include "platform/qt/web_view.h"
#include "player/player_host.h"

#include <QLoggingCategory>

namespace ui {

Startup::BeforeApplication::BeforeApplication() {
    // Rules given here yield to the user's own QT_LOGGING_RULES.
    QLoggingCategory::setFilterRules(
        QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    platform::prepareWebEngine();
}

Startup::Startup(int& argc, char** argv)
    : app_(argc, argv)
    , player_(std::make_unique<player::PlayerHost>(platform::shippedDataDir() / "ruffle")) {
    QApplication::setApplicationDisplayName(QStringLiteral("SWF Scout"));
    // The gateway is the engine's only way out; without it the engine never
    // starts (BrowserView).
    if (player_->running()) platform::routeEngineThrough(player_->port());
}

Startup::~Startup() = default;

} // namespace ui
