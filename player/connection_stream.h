#pragma once

// One connection of the gateway's, its bytes plain or inside TLS: every read,
// write and handshake waits within a deadline and gives up when the server stops.

#include "player/http1_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace player {

// The milliseconds from now until \p deadline, rounded up, as poll() takes them.
inline int msUntil(Http1Server::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Http1Server::Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};

// One connection's bytes, plain or inside TLS, every wait bounded and
// abandoned when the server stops.
class Stream {
public:
    using Clock = Http1Server::Clock;

    Stream(int fd, const std::atomic<bool>& stopping)
        : fd_(fd)
        , stopping_(stopping) {}

    bool startTls(SSL_CTX* context) {
        ssl_.reset(SSL_new(context));
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1) return false;
        const auto deadline = Clock::now() + std::chrono::seconds{10};
        for (;;) {
            const int r = SSL_accept(ssl_.get());
            if (r == 1) return true;
            if (!waitFor(SSL_get_error(ssl_.get(), r), deadline)) return false;
        }
    }

    // Appends what arrives before \p deadline to \p into; false at the end of
    // the stream, an error, the deadline or a stop (timedOut() tells the deadline).
    bool readSome(std::string& into, Clock::time_point deadline) {
        char buffer[16384];
        timedOut_ = false;
        const std::size_t n = moveSome(buffer, nullptr, sizeof buffer, deadline);
        into.append(buffer, n);
        return n > 0;
    }
    // Whether the last readSome() ended at its deadline, the stream still open.
    [[nodiscard]] bool timedOut() const { return timedOut_; }
    [[nodiscard]] int fd() const { return fd_; }
    // Whether TLS chose HTTP/2 (ALPN "h2") for what it carries.
    [[nodiscard]] bool http2() const {
        const unsigned char* chosen = nullptr;
        unsigned int length = 0;
        if (ssl_) SSL_get0_alpn_selected(ssl_.get(), &chosen, &length);
        return std::string_view(reinterpret_cast<const char*>(chosen), length) == "h2";
    }
    // Whether TLS holds bytes already read off the socket.
    [[nodiscard]] bool pending() const { return ssl_ && SSL_pending(ssl_.get()) > 0; }
    // The first byte waiting on the socket, unread, within \p deadline; -1 for none.
    int peek(Clock::time_point deadline) {
        for (;;) {
            unsigned char byte = 0;
            const long n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 1) return byte;
            if (n == 0 || !poll(POLLIN, deadline)) return -1;
        }
    }

    // Writes all of \p bytes, each part within kIdle of the one before.
    bool writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t chunk = std::min<std::size_t>(bytes.size(), 256 * 1024);
            const std::size_t n =
                moveSome(nullptr, bytes.data(), chunk, Clock::now() + Http1Server::kIdle);
            if (n == 0) return false;
            bytes.remove_prefix(n);
        }
        return true;
    }

private:
    // Reads into \p in, or writes from \p out, up to \p size bytes, waiting
    // until some move. \returns how many did: 0 at the end of the stream, an
    // error, the deadline or a stop.
    std::size_t moveSome(char* in, const char* out, std::size_t size, Clock::time_point deadline) {
        for (;;) {
            if (stopping_) return 0;
            const int tlsSize = static_cast<int>(size);
            const long n = ssl_ ? (in ? SSL_read(ssl_.get(), in, tlsSize)
                                      : SSL_write(ssl_.get(), out, tlsSize))
                           : in ? ::recv(fd_, in, size, MSG_DONTWAIT)
                                : ::send(fd_, out, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) return static_cast<std::size_t>(n);
            if (!waitAfter(n, in ? POLLIN : POLLOUT, deadline)) return 0;
        }
    }

    // After a read or write that moved nothing (\p n): waits until it may
    // move something, or \returns false when it never will.
    bool waitAfter(long n, short events, Clock::time_point deadline) {
        if (ssl_) return waitFor(SSL_get_error(ssl_.get(), static_cast<int>(n)), deadline);
        if (n == 0 && events == POLLIN) return false; // the peer closed
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        return poll(events, deadline);
    }
    bool waitFor(int sslError, Clock::time_point deadline) {
        if (sslError == SSL_ERROR_WANT_READ) return poll(POLLIN, deadline);
        if (sslError == SSL_ERROR_WANT_WRITE) return poll(POLLOUT, deadline);
        return false;
    }
    // Waits for \p events until \p deadline; a stop wakes it, as the server
    // shuts the connection down.
    bool poll(short events, Clock::time_point deadline) {
        while (!stopping_ && Clock::now() < deadline) {
            pollfd p{fd_, events, 0};
            const int r = ::poll(&p, 1, msUntil(deadline));
            if (r > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0 || (p.revents & events) != 0;
            if (r < 0 && errno != EINTR) return false;
        }
        timedOut_ = !stopping_;
        return false;
    }

    int fd_;
    const std::atomic<bool>& stopping_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    bool timedOut_ = false;
};

} // namespace player
