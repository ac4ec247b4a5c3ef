#pragma once

// The gateway's own origin: the files it serves there, and nothing else.

#include "player/http_message.h"
#include "player/player_page.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace player {

/// The player page's origin as the program's gateway serves it: a name only
/// the gateway answers (the web engine sends every request to it, loopback
/// names included), which says nothing of this machine, its address or the
/// gateway's port, to the page, its movies or any server. A *.localhost name
/// is a secure context, as a loopback address is.
inline constexpr char kPlayerOrigin[] = "http://swfscout.localhost";

/// The gateway's own origin and what it holds: the player's pages and scripts,
/// a blank movie and Ruffle's files, nothing else. Its pages are served with
/// a Referrer-Policy that has every request of theirs carry their whole
/// address, which names the play they show (play_address.h).
class OwnOrigin {
public:
    /// \p origin is where it lives (kPlayerOrigin in the program), \p files
    /// the player's own (playerFiles() in the program), \p ruffleDir the
    /// folder of ruffle.js and its files.
    OwnOrigin(std::string origin, const std::vector<PageFile>& files,
              std::filesystem::path ruffleDir);

    [[nodiscard]] const std::string& origin() const { return origin_; }
    /// Whether \p target, an absolute address, is of this origin.
    [[nodiscard]] bool holds(std::string_view target) const;
    /// The answer to \p request for a target it holds: one of its files, or a 404.
    [[nodiscard]] Answer answer(const Request& request) const;
    /// How many times it has served \p path, one of its files (its query aside):
    /// for tests and benchmarks, which count what the engine fetched again and
    /// what it kept. What it does not hold is not counted, nor kept.
    [[nodiscard]] int answers(std::string_view path) const;

private:
    Answer fileAnswer(const Request& request, std::string_view path) const;

    std::string origin_;
    std::map<std::string, std::string, std::less<>> files_; ///< by path
    std::filesystem::path ruffleDir_;
    mutable std::mutex answersMutex_;
    mutable std::map<std::string, int, std::less<>> answers_; ///< by path
};

} // namespace player
