// libcurl's process-wide state.

#include "platform/http/http_session.h"

#include <curl/curl.h>

namespace platform {

// Sets up every libcurl subsystem; ready_ records whether that succeeded.
HttpSession::HttpSession()
    : ready_(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {}

HttpSession::~HttpSession() {
    // Cleans up only after a successful init, so each init pairs with one cleanup.
    if (ready_) curl_global_cleanup();
}

} // namespace platform
