// The player's addresses: a play's query written and read, and the names the
// pages are served with.

#include "player/play_address.h"

#include "platform/ascii.h"
#include "platform/http/percent_encoding.h"

namespace player {
namespace {

// The URI standard's unreserved characters; percentEncode() writes every other byte as %XX, so no
// value can carry a bare '&', '=', '#' or quote.
bool isUnreserved(unsigned char c) {
    return platform::isAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~';
}

std::string parameter(std::string_view name, std::string_view value) {
    return std::string(name) + "=" + platform::percentEncode(value, isUnreserved);
}

} // namespace

std::string playQuery(std::string_view token, std::string_view movie, std::string_view base) {
    if (token.empty()) return {};
    std::string query = "?" + parameter(kPlayParam, token);
    if (!movie.empty()) query += "&" + parameter(kMovieParam, movie);
    if (!base.empty()) query += "&" + parameter(kBaseParam, base);
    return query;
}

std::string_view playOfQuery(std::string_view query) {
    if (!query.starts_with('?')) return {};
    // With no '#', npos - 1 is still past the end, so the whole rest is kept. With "?play=x#f",
    // '#' is at 7 and substr(1, 6) keeps "play=x".
    query = query.substr(1, query.find('#') - 1);
    std::optional<std::string_view> play;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const std::size_t equals = part.find('=');
        // Only a part named exactly kPlayParam counts; "player=1" or "playx" are skipped, and a
        // bare "play" with no '=' reads as an empty token.
        if (part.substr(0, equals) != kPlayParam) continue;
        // A second kPlayParam gives "" whatever the first said, so an ambiguous query never
        // selects a play.
        if (play) return {}; // named twice
        play = equals == std::string_view::npos ? std::string_view{} : part.substr(equals + 1);
    }
    return play.value_or(std::string_view{});
}

std::string playerAddress(std::string_view origin, std::string_view token) {
    return std::string(origin) + std::string(kPlayerPath) + playQuery(token);
}

std::optional<std::string_view> playOfReferer(std::string_view referer, std::string_view origin) {
    // The origin must be followed by one of the two page paths, so a longer host such as origin +
    // "x/..." fails the path test below.
    if (!referer.starts_with(origin)) return std::nullopt;
    referer.remove_prefix(origin.size());
    for (const std::string_view path : {kPlayerPath, kFramePath}) {
        if (!referer.starts_with(path)) continue;
        const std::string_view rest = referer.substr(path.size());
        // Rejects longer paths such as "/play.html.bak": the path must end here or be followed by
        // a query or fragment.
        if (!rest.empty() && rest.front() != '?' && rest.front() != '#') continue;
        return playOfQuery(rest);
    }
    return std::nullopt;
}

std::string addressScript(std::string script) {
    const std::size_t at = script.find(kAddressMarker);
    if (at == std::string::npos) return script;
    const auto entry = [](std::string_view name, std::string_view value) {
        return "\"" + std::string(name) + "\": \"" + std::string(value) + "\"";
    };
    const std::string names = "{" + entry("path", kPlayerPath) + ", " + entry("frame", kFramePath) +
                              ", " + entry("play", kPlayParam) + ", " +
                              entry("movie", kMovieParam) + ", " + entry("base", kBaseParam) +
                              ", " + entry("spare", kSpareParam) + ", " +
                              entry("saved", kSavedPath) + "}";
    // Only the first marker is replaced; a script without it is served unchanged.
    script.replace(at, kAddressMarker.size(), names);
    return script;
}

} // namespace player
