#pragma once

// A request and an answer as values.

#include "platform/http/transfer.h"

// A request as the web engine sends it to the gateway, and the gateway's answer.

#include "platform/http/http_exchange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace player {

using platform::HeaderList;
using platform::headerValue;
using platform::sameName;

struct Request {
    std::string method;
    std::string target; ///< absolute address (or host:port for CONNECT)
    HeaderList headers;
    std::string body;
    /// Where given, its body instead, read as it is sent on (Http1Server streams
    /// every body so).
    std::optional<platform::BodyStream> bodyStream = {};
    /// The show whose credential let it in (Gateway::route()): a request of a
    /// show that has ended is refused, whatever it asks for.
    std::uint64_t show = 0;
};

struct Answer {
    int status = 200;
    /// Its headers; how its body is framed (Content-Length, Transfer-Encoding,
    /// Connection) is the writer's alone, whatever these say.
    HeaderList headers;
    std::string body;
    bool headOnly = false; ///< answers a HEAD: headers as given, no body
    /// The length of a body known before it comes: that of an answer whose body
    /// streams, of the body a HEAD's GET would bring, of a 304's; none where
    /// nobody knows it.
    std::optional<std::uint64_t> length;
};

/// An answer of \p status with a short plain-text body.
[[nodiscard]] Answer plainAnswer(int status, std::string_view text);

/// The reason phrase of \p status, for the status line.
[[nodiscard]] std::string_view reasonPhrase(int status);

} // namespace player
