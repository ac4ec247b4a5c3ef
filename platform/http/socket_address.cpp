// A socket address's family, address and port, read in one place.

#include "platform/http/socket_address.h"

#include <arpa/inet.h>
#include <cstring>

namespace platform {

// The port is stored in network byte order; ntohs gives the host value, such as 443.
int portOf(const sockaddr& address) {
    if (address.sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

bool sameEndpoint(const sockaddr& a, const sockaddr& b) {
    // Family and port are compared first; any family other than IPv4 or IPv6 ends false at the
    // last return, even for equal addresses.
    if (a.sa_family != b.sa_family || portOf(a) != portOf(b)) return false;
    if (a.sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    if (a.sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr,
                           sizeof(in6_addr)) == 0;
    return false;
}

std::optional<sockaddr_storage> endpointOf(const char* ip, int port) {
    // Zeroed, so the fields that are not set (sin_zero, flow info, scope id) hold 0.
    sockaddr_storage out{};
    const auto p = htons(static_cast<std::uint16_t>(port));
    // IPv4 text is tried first; IPv6 text fails here and is read below. A host name or bracketed
    // text gives nothing.
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
        inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = p;
        return out;
    }
    if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
        inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = p;
        return out;
    }
    return std::nullopt;
}

} // namespace platform
