#pragma once

// The origin of a web address: its scheme, host and port, as a URL parser reads them.

#include <optional>
#include <string>
#include <string_view>

namespace player {

/// Scheme, host and port of a web address, as a URL parser reads them: lower
/// case, numeric hosts normalised, the default port filled in.
struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;
    bool operator==(const Origin&) const = default;
};

/// \returns the origin of an absolute http(s) address, or nothing.
[[nodiscard]] std::optional<Origin> originOf(std::string_view address);

} // namespace player
