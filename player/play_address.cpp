#include "player/play_address.h"

namespace player {

std::string pageWithAddress(std::string page) {
    const std::size_t at = page.find(kAddressMarker);
    if (at == std::string::npos) return page;
    const auto entry = [](std::string_view name, std::string_view value) {
        return "\"" + std::string(name) + "\": \"" + std::string(value) + "\"";
    };
    const std::string names = "{" + entry("path", kPlayerPath) + ", " + entry("frame", kFramePath) +
                              ", " + entry("play", kPlayParam) + ", " +
                              entry("movie", kMovieParam) + ", " + entry("base", kBaseParam) +
                              ", " + entry("spare", kSpareParam) + ", " +
                              entry("saved", kSavedPath) + "}";
    page.replace(at, kAddressMarker.size(), names);
    return page;
}

} // namespace player
