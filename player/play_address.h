#pragma once

// The player page's address, said once: where the page lives on the gateway's
// own origin and the names of its query. The gateway, the play session and
// the page itself read these (the page is served with them: pageWithAddress()).

#include <string>
#include <string_view>

namespace player {

/// The page's path on the gateway's own origin: the page the view shows.
inline constexpr std::string_view kPlayerPath = "/play.html";
/// The path of the page's frames, each of which plays; their addresses name
/// their play as the page's do.
inline constexpr std::string_view kFramePath = "/frame.html";
/// Where a frame's movie finds what it saved (GET) and saves (POST): the
/// gateway keeps it for the run, whatever pages are shown between its plays.
inline constexpr std::string_view kSavedPath = "/saved";
/// The play the page (or its frame) plays, by its token: what the gateway
/// reads off every request's Referer.
inline constexpr std::string_view kPlayParam = "play";
/// The module's own address, for a page loaded to play it.
inline constexpr std::string_view kMovieParam = "movie";
/// The module's folder, where its relative loads resolve.
inline constexpr std::string_view kBaseParam = "base";
/// A frame the page readies for later plays, which plays nothing yet.
inline constexpr std::string_view kSpareParam = "spare";

/// Where the page says its address's names are: the one statement it reads
/// them from (`const kAddress = {...};`), filled in when the page is served.
inline constexpr std::string_view kAddressMarker = "{/* the player's address */}";

/// \p page with kAddressMarker replaced by the names above, as a script object
/// (`{"path": "/play.html", "frame": "/frame.html", "play": "play", ...}`).
[[nodiscard]] std::string pageWithAddress(std::string page);

} // namespace player
