#pragma once

#include <string_view>

namespace player {

/// The player page (resources/player.html), built into the program: the page
/// that plays a module with Ruffle, served by the gateway at its own origin.
[[nodiscard]] std::string_view playerPage();

} // namespace player
