#pragma once

// The site of an origin, as a browser keys its network partitions by it.

#include "player/origin.h"

#include <string>

namespace player {

/// The site of \p origin: its scheme and registrable domain by the public
/// suffix list ("https://example.co.uk" for https://www.example.co.uk:8443);
/// an IP address or a name that is itself a public suffix stands for itself.
[[nodiscard]] std::string siteOf(const Origin& origin);

} // namespace player
