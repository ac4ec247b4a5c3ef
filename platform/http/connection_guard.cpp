// A guard before every connection and request of one transfer.

#include "platform/http/connection_guard.h"

#include "platform/http/socket_address.h"

#include <algorithm>
#include <curl/curl.h>

namespace platform::detail {
namespace {

// libcurl calls this to open each socket. It refuses, by returning CURL_SOCKET_BAD, any socket
// that is not for an IP connection, and any peer the guard rejects before connecting (connected is
// false), so that attempt fails.
curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    const auto* guarded = static_cast<const GuardedConnections*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN || !guarded->allows(address->addr, false))
        return CURL_SOCKET_BAD;
    // SOCK_CLOEXEC keeps the socket from passing into programs this process executes.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Runs before each request goes out, including one on a kept connection. A peer address and port
// that endpointOf cannot read aborts the request rather than passing it.
int beforeRequest(void* user, char* peerIp, char*, int peerPort, int) {
    const auto* guarded = static_cast<const GuardedConnections*>(user);
    const std::optional<sockaddr_storage> peer = endpointOf(peerIp, peerPort);
    return peer && guarded->allows(reinterpret_cast<const sockaddr&>(*peer), true)
               ? CURL_PREREQFUNC_OK
               : CURL_PREREQFUNC_ABORT;
}

} // namespace

// libcurl keeps `this` as its callback data, so the object must stay where it is and alive while
// the transfer runs.
GuardedConnections::GuardedConnections(void* easy, const Guard& guard)
    : easy_(easy)
    , guard_(&guard) {
    // The && chain stops at the first option refused, leaving later ones unset and installed_
    // false.
    installed_ = curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocket) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, beforeRequest) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_PREREQDATA, this) == CURLE_OK;
}

// The URL is read at the moment of the step, so the guard judges the address libcurl is using
// then.
bool GuardedConnections::allows(const sockaddr& peer, bool connected) const {
    const char* url = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_EFFECTIVE_URL, &url);
    // The peer counts as a proxy when it matches any of the guard's proxy addresses.
    const bool viaProxy =
        std::any_of(guard_->proxies.begin(), guard_->proxies.end(), [&](const sockaddr_storage& p) {
            return sameEndpoint(peer, reinterpret_cast<const sockaddr&>(p));
        });
    return guard_->check(ConnectStep{url != nullptr ? url : "", peer, viaProxy, connected});
}

} // namespace platform::detail
