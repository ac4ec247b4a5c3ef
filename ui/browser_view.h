#pragma once

// The web view that plays modules.

#include "platform/qt/web_view.h"

#include <memory>
#include <optional>
#include <string_view>

namespace player {
class PlayerHost;
class PlaySession;
} // namespace player

namespace ui {

/// 超文本浏览框1: the web view that plays Flash modules through Ruffle.
///
/// Everything the view loads goes through the player's gateway, its only
/// proxy (see player/gateway.h), which the process runs (ui::Startup). The
/// view shows the blank player page until its first address.
class BrowserView : public platform::WebView {
    Q_OBJECT
public:
    explicit BrowserView(player::PlayerHost& player, QWidget* parent = nullptr);
    /// Ends the engine first, then its plays: the gateway abandons what the
    /// view still had on its way.
    ~BrowserView() override;

    /// Navigates to \p address and shows what it yields:
    /// - an http(s) address whose path ends in ".swf" (any case): the player
    ///   page, playing that module from its own address;
    /// - any other http(s) address: that address as it is;
    /// - anything else (empty, no scheme, file:, javascript:, data: …): the
    ///   blank player page; nothing is loaded.
    void setAddress(std::string_view address);

protected:
    std::optional<platform::EngineSetup> prepareEngine() override;
    void engineStarted() override;
    void pageLoaded(const std::string& address, bool ok) override;
    void pageGone() override;

private:
    void show(std::string_view address);

    player::PlayerHost& host_;
    std::unique_ptr<player::PlaySession> session_;
};

} // namespace ui
