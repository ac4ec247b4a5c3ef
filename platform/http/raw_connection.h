#pragma once

// A connection to a web server that carries bytes as they are, for a protocol
// that leaves HTTP once it has begun (a WebSocket).

#include "platform/http/transfer.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

/// A connection to the server of an http(s) address, made by libcurl as it
/// makes any (the environment's proxies, a tunnel through them, TLS for https,
/// every connection judged by the guard, and the one that stands judged
/// again), then handed over: what is sent and received on it is the caller's.
class RawConnection {
public:
    /// Connects to \p url's server within \p limits.connectTimeout, giving up
    /// as soon as \p wait says so. With \p guard, every connection passes it.
    /// \p partition (or none) lends its DNS answers and TLS sessions, and is
    /// kept for as long as the connection is.
    RawConnection(const std::string& url, const HttpLimits& limits, const HttpWait& wait,
                  const Guard* guard, std::shared_ptr<Partition> partition = nullptr);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    /// The socket, to wait on for bytes (TLS may hold some that it does not show).
    [[nodiscard]] int socket() const { return socket_; }

    /// Sends all of \p bytes, each part within \p idle of the one before.
    bool sendAll(std::string_view bytes, std::chrono::milliseconds idle);
    /// Appends what has arrived to \p into, waiting up to \p wait for some.
    /// \returns false once the server has closed or the connection failed.
    bool receive(std::string& into, std::chrono::milliseconds wait);

private:
    std::shared_ptr<Partition> partition_; ///< its share outlives the handle that uses it
    void* easy_ = nullptr;                 ///< a CURL*, its connection attached
    int socket_ = -1;
    bool connected_ = false;
    struct Held;
    std::unique_ptr<Held> held_;
};

} // namespace platform
