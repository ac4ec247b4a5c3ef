// Scheme, host and port of an address, as libcurl reads it.

#include "platform/http/url_parts.h"

#include <curl/curl.h>
#include <memory>

namespace platform {

std::optional<UrlParts> parseUrl(const std::string& address, UrlReading reading) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // Without anyScheme, an address whose scheme libcurl does not speak is refused, and the result
    // is nothing.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                             reading.anyScheme ? CURLU_NON_SUPPORT_SCHEME : 0) != CURLUE_OK)
        return std::nullopt;
    // On success a part becomes a string. CURLUE_NO_PORT, meaning no port is written and no
    // default was asked for, gives "". Every other error gives nothing. The value is freed on
    // every path.
    const auto take = [&](CURLUPart part, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        const CURLUcode code = curl_url_get(url.get(), part, &value, flags);
        std::optional<std::string> taken;
        if (code == CURLUE_OK) taken = value;
        if (code == CURLUE_NO_PORT) taken = std::string{};
        curl_free(value);
        return taken;
    };
    std::optional<std::string> scheme = take(CURLUPART_SCHEME, 0);
    std::optional<std::string> host = take(CURLUPART_HOST, 0);
    std::optional<std::string> port =
        take(CURLUPART_PORT, reading.defaultPort ? CURLU_DEFAULT_PORT : 0);
    // A scheme or host that cannot be read, or a port error other than absence, fails the whole
    // address.
    if (!scheme || !host || !port) return std::nullopt;
    return UrlParts{std::move(*scheme), std::move(*host), std::move(*port)};
}

} // namespace platform
