#pragma once

#include <string_view>
#include <vector>

namespace player {

/// The player's own files (resources/), built into the program, served by the
/// gateway at its own origin: the page the view shows (resources/player.html),
/// the page of its frames, each of which plays a module with Ruffle
/// (resources/frame.html), and their scripts.
[[nodiscard]] std::string_view playerPage();
[[nodiscard]] std::string_view framePage();
[[nodiscard]] std::string_view rotationScript();
[[nodiscard]] std::string_view frameScript();

/// A file of the player's own, and the path it is served at.
struct PageFile {
    std::string_view path;
    std::string_view bytes;
};

/// Every file of the player's own, built in.
[[nodiscard]] std::vector<PageFile> playerFiles();

} // namespace player
