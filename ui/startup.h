#pragma once

// The process set up the way the program runs it. The program, its window
// tests and its benchmarks all start through here.

#include "platform/http/http_session.h"

#include <QApplication>
#include <memory>

namespace player {
class PlayerHost;
} // namespace player

namespace ui {

/// Holds what must exist while the window lives: libcurl's process-wide state
/// (made before any thread starts), the web engine's switches, the application
/// object and the player's gateway, the web engine's only proxy. The engine
/// reads its switches once, so one gateway serves every web view of the
/// process, on the port named there. Quiet by default: Qt prints nothing and
/// Chromium only fatal errors, unless QT_LOGGING_RULES or
/// QTWEBENGINE_CHROMIUM_FLAGS say otherwise.
class Startup {
public:
    Startup(int& argc, char** argv);
    /// The gateway stops first: every request still open gives up at once.
    ~Startup();
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    /// The gateway every web view of the process plays through.
    [[nodiscard]] player::PlayerHost& player() { return *player_; }

private:
    struct BeforeApplication {
        BeforeApplication();
    };
    platform::HttpSession http_;
    BeforeApplication before_;
    QApplication app_;
    std::unique_ptr<player::PlayerHost> player_;
};

} // namespace ui
