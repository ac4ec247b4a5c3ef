#pragma once

// Tokens no page can guess.

#include <string>

namespace player {

/// 32 hex digits from the system's cryptographic random source: a secret of
/// this run, such as a play's token or the gateway's credential.
[[nodiscard]] std::string randomToken();

} // namespace player
