#pragma once

// The player's addresses, their grammar said once: where its pages live on the
// gateway's own origin, the names of their query, the one writer and the one
// reader of a play's query, and the script the pages read the names from.

#include <optional>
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
/// The script that tells the pages the names here (addressScript()).
inline constexpr std::string_view kAddressScriptPath = "/address.js";
/// The play the page (or its frame) plays, by its token: what the gateway
/// reads off every request's Referer.
inline constexpr std::string_view kPlayParam = "play";
/// The module's own address, for a page loaded to play it.
inline constexpr std::string_view kMovieParam = "movie";
/// The module's folder, where its relative loads resolve.
inline constexpr std::string_view kBaseParam = "base";
/// A frame the page readies for later plays, which plays nothing yet.
inline constexpr std::string_view kSpareParam = "spare";

/// The query of a page or frame address that plays the play \p token: the
/// module at \p movie, its relative loads resolving at \p base (both left out
/// when empty), each value percent-encoded. "" for no play.
[[nodiscard]] std::string playQuery(std::string_view token, std::string_view movie = {},
                                    std::string_view base = {});

/// The play \p query (what follows a page's path: "?...", a fragment may
/// follow) names, wherever its kPlayParam stands: "" for none, and for a query
/// that names more than one (it is no query playQuery() wrote).
[[nodiscard]] std::string_view playOfQuery(std::string_view query);

/// The player page's address on \p origin, playing the play of \p token, or
/// blank for "".
[[nodiscard]] std::string playerAddress(std::string_view origin, std::string_view token = {});

/// The play a request whose Referer is \p referer comes from, the player's
/// pages being on \p origin: its token, "" for a page of the player that plays
/// nothing, nothing when the referer is no page of the player's.
[[nodiscard]] std::optional<std::string_view> playOfReferer(std::string_view referer,
                                                            std::string_view origin);

/// Where the pages' script says its names are: the one statement they read
/// them from (`const kAddress = ...`), filled in when the script is served.
inline constexpr std::string_view kAddressMarker = "{/* the player's address */}";

/// \p script (resources/address.js) with kAddressMarker replaced by the names
/// above, as a script object
/// (`{"path": "/play.html", "frame": "/frame.html", "play": "play", ...}`).
[[nodiscard]] std::string addressScript(std::string script);

} // namespace player
