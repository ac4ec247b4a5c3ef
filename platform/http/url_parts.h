#pragma once

// Scheme, host and port of an address, as libcurl reads it.

#include <optional>
#include <string>

namespace platform {

/// Scheme, host and port of an address as libcurl's URL parser reads it:
/// numeric hosts normalised, an IPv6 host in brackets, the port as written.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port; ///< "" when none is written and no default was asked for
};

/// How parseUrl() reads an address.
struct UrlReading {
    bool anyScheme = false;   ///< accept schemes libcurl does not speak
    bool defaultPort = false; ///< fill in the scheme's port when none is written
};

/// \returns the parts of the absolute address \p address, or nothing when
/// libcurl's parser refuses it.
[[nodiscard]] std::optional<UrlParts> parseUrl(const std::string& address, UrlReading reading);

} // namespace platform
