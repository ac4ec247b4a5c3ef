#pragma once

// Reading the family, address and port of a socket address in one place.

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string_view>
#include <sys/socket.h>

namespace platform {

/// \returns the port of an IPv4 or IPv6 socket address, or 0 for another family.
[[nodiscard]] int portOf(const sockaddr& address);

/// Whether \p a and \p b name the same IPv4 or IPv6 address and port.
[[nodiscard]] bool sameEndpoint(const sockaddr& a, const sockaddr& b);

/// \returns the socket address of the numeric IPv4 or IPv6 address \p ip and
/// \p port, or nothing when \p ip is not one.
[[nodiscard]] std::optional<sockaddr_storage> endpointOf(const char* ip, int port);

} // namespace platform
