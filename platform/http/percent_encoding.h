#pragma once

// Percent-encoding and decoding.

#include <string>
#include <string_view>

namespace platform {

/// Returns \p text with every byte for which \p keep is false written as %XX
/// (upper-case hex).
[[nodiscard]] std::string percentEncode(std::string_view text, bool (*keep)(unsigned char));

/// Returns \p text with every %XX (two hex digits) read back as its byte;
/// any other '%' stays as it is.
[[nodiscard]] std::string percentDecoded(std::string_view text);

/// Returns \p address with every byte that cannot stand raw in a URL
/// percent-encoded: controls, space, DEL, bytes >= 0x80 and " < > \ ^ ` { | } #.
/// Everything else, '%' included, is kept as it is.
[[nodiscard]] std::string wireAddress(std::string_view address);

} // namespace platform
