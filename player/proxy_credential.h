#pragma once

// The Basic credential the gateway asks the web engine for.

#include <string>

namespace player {

/// \returns the Basic credential value of \p user and \p password.
[[nodiscard]] std::string basicCredential(const std::string& user, const std::string& password);

} // namespace player
