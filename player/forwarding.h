#pragma once

// The headers that pass the gateway, each way: what a request the engine sends
// keeps on its way upstream, and what the upstream's answer keeps on its way
// back, with the CORS headers the player page needs for a movie's data.

#include "platform/http/http_exchange.h"
#include "player/http_message.h"

#include <string_view>

namespace player {

/// \p request as it goes upstream: its method, address, body and headers,
/// without those of one hop or of the gateway's own. A movie's (\p module)
/// says nothing of the player page (no Origin, Referer, cookie or
/// Sec-Fetch-*) and names \p movieAddress as its Referer, as the plug-in did.
[[nodiscard]] platform::HttpRequest upstreamRequest(const Request& request, bool module,
                                                    std::string_view movieAddress);

/// The head of an upstream answer of \p status with \p headers, as it goes
/// back to the engine: without headers of one hop; for a movie (\p module),
/// without the upstream's own CORS headers and cookies, but readable by the
/// player page of \p ownOrigin, every header exposed. \p headOnly answers a
/// HEAD. Its length is the server's Content-Length where its body comes as it
/// is (not encoded).
[[nodiscard]] Answer answerHead(int status, platform::HeaderList headers, bool module,
                                bool headOnly, std::string_view ownOrigin);

/// The answer to a CORS preflight \p request of the player page of \p ownOrigin:
/// a movie may send what Flash sent (GET, HEAD, POST) with any header.
[[nodiscard]] Answer preflightAnswer(const Request& request, std::string_view ownOrigin);

} // namespace player
