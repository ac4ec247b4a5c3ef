#pragma once

// An upstream answer made up by a test, handed to the gateway's receiver as a
// server's answer arrives: its head, then its body in pieces.

#include "platform/http/http_exchange.h"

#include <algorithm>

namespace testsupport {

/// Hands \p response to \p receiver, its body in pieces of \p piece bytes.
/// \returns the response without its body, or an incomplete one where the
/// receiver gave up.
inline platform::HttpResponse deliver(platform::HttpResponse response,
                                      const platform::HttpReceiver& receiver,
                                      std::size_t piece = 16 * 1024) {
    if (!response.complete) return response;
    if (receiver.head && !receiver.head(response.status, response.headers)) return {};
    const std::string_view body = response.body;
    for (std::size_t at = 0; at < body.size(); at += piece)
        if (receiver.body && !receiver.body(body.substr(at, std::min(piece, body.size() - at))))
            return {};
    response.body.clear();
    return response;
}

} // namespace testsupport
