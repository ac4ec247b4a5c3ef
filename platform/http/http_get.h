#pragma once

// One HTTP GET, its body as bytes.

#include "platform/http/percent_encoding.h"
#include "platform/http/transfer.h"

#include <string>
#include <string_view>

namespace platform {

/// Performs one HTTP GET of \p address and returns the response body as bytes,
/// unchanged (zero bytes included).
///
/// Only the http and https schemes are used, redirects included (at most 5
/// are followed). Proxies come from the standard environment variables
/// (http_proxy, https_proxy, no_proxy …). No headers, cookies or credentials
/// of the program's own are sent; any content encoding libcurl can decode is
/// accepted and decoded. Bytes that cannot stand raw in a URL are
/// percent-encoded on the wire (see wireAddress()).
///
/// \returns the body of a 2xx answer; a body larger than
/// \p limits.maxBodyBytes is cut there. Every failure (no connection, a
/// time-out, a non-2xx status, a refused redirect, abandoned by \p wait) gives
/// the empty string. Nothing is printed or logged. With \p check, every
/// connection and every request of the GET must pass it.
[[nodiscard]] std::string httpGet(std::string_view address, const HttpLimits& limits = {},
                                  const HttpWait& wait = {}, const ConnectCheck& check = {});

} // namespace platform
