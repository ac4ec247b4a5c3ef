// The origin of a web address, as a URL parser reads it.

#include "player/origin.h"

#include "platform/ascii.h"
#include "platform/http/percent_encoding.h"
#include "platform/http/url_parts.h"

#include <cstdlib>

namespace player {

std::optional<Origin> originOf(std::string_view address) {
    const std::optional<platform::UrlParts> parts = platform::parseUrl(
        platform::wireAddress(address), {.anyScheme = true, .defaultPort = true});
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
    Origin origin{parts->scheme, platform::lowered(parts->host), 0};
    origin.port = std::atoi(parts->port.c_str());
    return origin;
}

} // namespace player
