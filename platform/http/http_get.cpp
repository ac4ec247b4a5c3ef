// One HTTP GET, its body as bytes.

#include "platform/http/http_get.h"

#include "platform/http/environment_proxies.h"

#include <curl/curl.h>
#include <memory>

namespace platform {

std::string httpGet(std::string_view address, const HttpLimits& limits, const HttpWait& wait,
                    const ConnectCheck& check) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                   curl_easy_cleanup);
    if (!easy) return {};
    const std::string url = wireAddress(address);
    CURL* h = easy.get();
    // Each option is checked: an option this libcurl lacks must not pass silently.
    const bool configured =
        curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        // Only the web: no file:, ftp:, gopher: …, neither asked for nor redirected to.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
        // "" offers every encoding this libcurl can decode, and decodes it.
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK;
    if (!configured) return {};

    std::string body;
    Guard guard;
    if (check) guard = {check, environmentProxies()};
    if (!detail::runTransfer(h, body, limits, wait, check ? &guard : nullptr)) return {};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return {};
    return body;
}

} // namespace platform
