// A raw connection made by libcurl, for a WebSocket's bytes.

#include "platform/http/raw_connection.h"

#include "platform/http/connection_guard.h"
#include "platform/http/partition.h"
#include "platform/http/socket_address.h"

#include <curl/curl.h>
#include <optional>
#include <poll.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Gives up a connection under way as soon as its wait says so.
int whileWanted(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const HttpWait& wait = *static_cast<const HttpWait*>(user);
    return wait && !wait() ? 1 : 0;
}

// Waits up to \p wait for \p events on \p fd.
bool ready(int fd, short events, std::chrono::milliseconds wait) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

} // namespace

// What the connection's checks refer to while it is made.
struct RawConnection::Held {
    Guard guard;
    std::optional<detail::GuardedConnections> guarded;
};

RawConnection::RawConnection(const std::string& url, const HttpLimits& limits, const HttpWait& wait,
                             const Guard* guard, std::shared_ptr<Partition> partition)
    : partition_(std::move(partition))
    , held_(std::make_unique<Held>()) {
    void* const share = partition_ ? partition_->share() : nullptr;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return;
    easy_ = easy;
    bool configured =
        detail::setCommonOptions(easy, limits) &&
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L) == CURLE_OK &&
        // What it carries begins as HTTP/1.1 (an upgrade), so TLS offers no other.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
        // Through a proxy, by a tunnel: what goes on it is no request of the proxy's.
        curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L) == CURLE_OK && // the caller's to bound
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, whileWanted) == CURLE_OK &&
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &wait) == CURLE_OK &&
        (share == nullptr || curl_easy_setopt(easy, CURLOPT_SHARE, share) == CURLE_OK);
    if (guard != nullptr) {
        held_->guard = *guard;
        configured = configured && held_->guarded.emplace(easy, held_->guard).installed();
    }
    if (!configured || curl_easy_perform(easy) != CURLE_OK) return;
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD)
        return;
    // The connection that stands is judged again, as a request on it would be.
    if (held_->guarded) {
        const char* ip = nullptr;
        long port = 0;
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
        const std::optional<sockaddr_storage> peer =
            ip != nullptr ? endpointOf(ip, static_cast<int>(port)) : std::nullopt;
        if (!peer || !held_->guarded->allows(reinterpret_cast<const sockaddr&>(*peer), true))
            return;
    }
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, nullptr);
    socket_ = static_cast<int>(socket);
    connected_ = true;
}

RawConnection::~RawConnection() {
    if (easy_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(easy_)); // closes the connection
}

bool RawConnection::sendAll(std::string_view bytes, std::chrono::milliseconds idle) {
    if (!connected_) return false;
    while (!bytes.empty()) {
        std::size_t sent = 0;
        const CURLcode result =
            curl_easy_send(static_cast<CURL*>(easy_), bytes.data(), bytes.size(), &sent);
        if (result == CURLE_AGAIN) {
            if (!ready(socket_, POLLOUT, idle)) return false;
            continue;
        }
        if (result != CURLE_OK) return false;
        bytes.remove_prefix(sent);
    }
    return true;
}

bool RawConnection::receive(std::string& into, std::chrono::milliseconds wait) {
    if (!connected_) return false;
    char buffer[16384];
    for (bool waited = false;; waited = true) {
        std::size_t got = 0;
        const CURLcode result =
            curl_easy_recv(static_cast<CURL*>(easy_), buffer, sizeof buffer, &got);
        if (result == CURLE_OK) {
            if (got == 0) return false; // the server closed
            into.append(buffer, got);
            return true;
        }
        if (result != CURLE_AGAIN) return false;
        if (waited || !ready(socket_, POLLIN, wait)) return true; // nothing yet
    }
}

} // namespace platform
