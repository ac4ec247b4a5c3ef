#pragma once

// What the web view must do to show an address: load, or run a script.

#include "player/gateway.h"

#include <string>
#include <string_view>

namespace player {

/// What the web view must do next: load an address, or run a script on the
/// page it shows.
struct ViewStep {
    enum class Kind { Load, Run };
    Kind kind = Kind::Load;
    std::string text; ///< the address to load, or the script to run
    /// Before a load: end the page shown first. A web page is a guest that
    /// may not go by itself (it can reload itself, navigate on its way out,
    /// keep its workers and requests alive); the player page goes as told.
    bool endShown = false;
    /// A load's: what the new show's profile answers the gateway with. Each
    /// load is a show of its own (Gateway::beginShow()), shown with a profile
    /// of its own, so that nothing of the page left is taken for it.
    ShowCredential credential;
    bool operator==(const ViewStep&) const = default;
};

/// The plays of one web view: what the view must do to show an address, and
/// the gateway told what plays (gateway.h).
///
/// A module (an address whose path ends in ".swf", any case) plays on the
/// player page, from its own address; any other web address is shown as it
/// is; anything else shows nothing. Once the player page has loaded, a module
/// or nothing is only a script run on it (the page gives back what Ruffle
/// leaves behind by itself, frame by frame, without a load).
class PlaySession {
public:
    explicit PlaySession(Gateway& gateway);

    /// The step that shows \p address: a web address as a URL parser writes it
    /// (http or https, a host, encoded), or "" for anything else, which shows
    /// nothing. \p viewAddress is the address the view shows now.
    ViewStep show(std::string_view address, std::string_view viewAddress);
    /// The view has finished loading \p viewAddress, or failed to.
    void loaded(std::string_view viewAddress, bool ok);
    /// The view's page is gone (its renderer ended): nothing plays, and the
    /// next module needs a fresh player page.
    void pageGone();

private:
    [[nodiscard]] bool isPlayerPage(std::string_view viewAddress) const;
    [[nodiscard]] bool onPlayerPage(std::string_view viewAddress) const;
    /// A load from the view showing \p viewAddress, its address to come: a
    /// show begun, playing nothing yet.
    [[nodiscard]] ViewStep load(std::string_view viewAddress);

    Gateway& gateway_;
    bool playerReady_ = false; ///< the player page has loaded and is shown
};

/// \returns \p text as a script's string literal: only letters, digits,
/// - _ . ~ and %XX stand in the quotes, which decodeURIComponent() reads back.
[[nodiscard]] std::string scriptText(std::string_view text);

} // namespace player
