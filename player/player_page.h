#pragma once

// The player's own files, built into the program.

#include <string>
#include <string_view>
#include <vector>

namespace player {

/// The player's own files (resources/), built into the program, served by the
/// gateway at its own origin: the page the view shows (resources/player.html)
/// and its scripts, the page of its frames, each of which plays a module with
/// Ruffle (resources/frame.html), and its scripts; both read the names of
/// their addresses from one script (resources/address.js, served with the
/// names filled in: addressScript()). The pages run no script of their own.
[[nodiscard]] std::string_view playerPage();
[[nodiscard]] std::string_view framePage();
[[nodiscard]] std::string_view addressScriptSource();
[[nodiscard]] std::string_view playerScript();
[[nodiscard]] std::string_view rotationScript();
[[nodiscard]] std::string_view frameScript();
[[nodiscard]] std::string_view frameConfigScript();
[[nodiscard]] std::string_view framePlayerScript();

/// A file of the player's own, and the path it is served at.
struct PageFile {
    std::string_view path;
    std::string bytes;
};

/// Every file of the player's own, built in.
[[nodiscard]] std::vector<PageFile> playerFiles();

} // namespace player
