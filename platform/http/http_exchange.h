#pragma once

// One request and its answer, the answer as it comes.

#include "platform/http/header_text.h"
#include "platform/http/transfer.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class Partition;

/// The methods a request may have: those a web page sends to its server
/// (CONNECT is a proxy's, TRACE and TRACK no browser sends).
inline constexpr std::array<std::string_view, 7> kRequestMethods{"GET",   "HEAD",   "POST",   "PUT",
                                                                 "PATCH", "DELETE", "OPTIONS"};

/// Whether \p method is one of kRequestMethods, in its letters' case.
[[nodiscard]] bool isRequestMethod(std::string_view method);

/// One request as a browser sends it.
struct HttpRequest {
    std::string method; ///< one of kRequestMethods
    std::string url;    ///< absolute http(s) address, in wire form
    HeaderList headers; ///< sent as they are; Host, Content-Length and the
                        ///< connection's own headers are libcurl's
    std::string body;   ///< sent for any method but GET and HEAD when not empty,
                        ///< and always for POST, PUT and PATCH
    /// Where given, the body instead, sent as it arrives: memory is a piece,
    /// not the body. A request whose body has begun to go out is never sent again.
    std::optional<BodyStream> bodyStream = {};
};

/// The answer to it.
struct HttpResponse {
    bool complete = false; ///< an answer arrived whole (a body cut at the cap counts)
    int status = 0;
    HeaderList headers; ///< of the final answer, without its status line
    std::string body;   ///< decoded: Content-Encoding is libcurl's to undo
};

/// Takes an answer as it arrives: its status and headers once, as soon as the
/// final ones are in (a 100 Continue and a proxy's tunnel are not), then its
/// decoded body in pieces as they come, none when it has none. Returning false
/// from either abandons the request, which then fails.
struct HttpReceiver {
    std::function<bool(int status, const HeaderList& headers)> head;
    BodyWriter body;
};

/// Sends \p request once and returns the server's answer as it is: any
/// status, redirects not followed, the body decoded. Proxies come from the
/// environment, as for httpGet(); only http and https are used. With \p
/// guard, every connection and request must pass it. Every failure (no
/// connection, a time-out, refused by the guard, abandoned by \p wait) gives
/// an answer that is not complete.
[[nodiscard]] HttpResponse httpExchange(const HttpRequest& request, const HttpLimits& limits,
                                        const HttpWait& wait, const Guard* guard);

/// The same, handing the answer to \p receiver as it arrives instead of
/// keeping it: memory is a piece, not the answer. With \p partition, the
/// request goes on a connection the partition kept where one to its server
/// stands (the guard judges it again before the request goes out on it), or
/// beside others on an HTTP/2 one, and its own is kept for later ones when it
/// completes; a request that is not idempotent (POST, PATCH and the like) to
/// an http address goes on a fresh connection, so that a kept one the server
/// closed meanwhile never makes libcurl send it twice. \returns the answer
/// without its body.
[[nodiscard]] HttpResponse httpExchange(const HttpRequest& request, const HttpLimits& limits,
                                        const HttpWait& wait, const Guard* guard,
                                        const HttpReceiver& receiver,
                                        Partition* partition = nullptr);

} // namespace platform
