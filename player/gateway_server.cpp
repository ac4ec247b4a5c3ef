#include "player/gateway_server.h"

#include "player/answer_writer.h"
#include "player/gateway.h"
#include "player/http_head.h"
#include "player/tls_identity.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace player {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdle = std::chrono::seconds{30};    // between requests, or no progress
constexpr auto kHeadTime = std::chrono::seconds{5}; // for a head, from its first byte
constexpr int kTickMs = 100; // how often the intake looks at stopping, without a stop signal

// Connections whose first head has not been judged yet: at most this many,
// each holding this much before the shared pool pays for more (a request line
// may be long).
constexpr std::size_t kMaxPending = 256;
constexpr std::size_t kFreeHeadBytes = 16 * 1024;
constexpr std::size_t kPendingPoolBytes = std::size_t{8} << 20;

// The milliseconds from now until \p deadline, rounded up, as poll() takes them.
int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};

// One connection's bytes, plain or inside TLS, every wait bounded and
// abandoned when the server stops.
class Stream {
public:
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
    // the stream, an error, the deadline or a stop.
    bool readSome(std::string& into, Clock::time_point deadline) {
        char buffer[16384];
        const std::size_t n = moveSome(buffer, nullptr, sizeof buffer, deadline);
        into.append(buffer, n);
        return n > 0;
    }

    // Writes all of \p bytes, each part within kIdle of the one before.
    bool writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t chunk = std::min<std::size_t>(bytes.size(), 256 * 1024);
            const std::size_t n = moveSome(nullptr, bytes.data(), chunk, Clock::now() + kIdle);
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
        return false;
    }

    int fd_;
    const std::atomic<bool>& stopping_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
};

// Writes the gateway's answer on a connection as it is made: whole, with its
// length, or its head and then its body as it comes, each piece written before
// the next is taken (the engine's pace is the upstream's): in chunks, or as it
// is where the head announces its length.
AnswerWriter writerTo(Stream& stream, bool keepAlive) {
    return AnswerWriter([&stream](std::string_view bytes) { return stream.writeAll(bytes); },
                        keepAlive);
}

bool wantsClose(const Request& request) {
    const auto connection = headerValue(request.headers, "Connection");
    const auto proxyConnection = headerValue(request.headers, "Proxy-Connection");
    return (connection && sameName(*connection, "close")) ||
           (proxyConnection && sameName(*proxyConnection, "close"));
}

// Says \p answer on a connection about to be closed, as far as the socket
// takes it at once: a peer that reads nothing holds no thread.
void sayAndClose(int fd, const Answer& answer) {
    AnswerWriter(
        [fd](std::string_view bytes) {
            return ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(bytes.size());
        },
        false)
        .whole(answer);
    ::close(fd);
}

} // namespace

// A request head read from a connection's bytes, and what it gets.
struct Routed {
    RequestHead head;
    Route route;
};

namespace {

// Reads the head at the start of \p bytes and routes it: nothing while it is
// still coming in (\p end looks at what arrived since its last look); a bad
// one is refused. Every head of every connection is judged here, on the head
// alone, before its body is read.
std::optional<Routed> routeHead(const Gateway& gateway, std::string_view bytes, HeadEnd& end,
                                const Tunnel& tunnel, bool canTunnel) {
    if (!end.found(bytes)) return std::nullopt;
    HeadResult result = readRequestHead(bytes);
    if (std::holds_alternative<NeedMore>(result)) return std::nullopt;
    if (const auto* bad = std::get_if<BadRequest>(&result))
        return Routed{{}, {Route::Kind::Refuse, plainAnswer(bad->status, "bad request"), {}}};
    Routed routed{std::move(std::get<RequestHead>(result)), {}};
    routed.route = gateway.route(routed.head.request, tunnel, canTunnel);
    return routed;
}

} // namespace

// A connection whose first request head is still coming in.
struct GatewayServer::Pending {
    int fd = -1;
    std::string bytes;
    HeadEnd end;
    Clock::time_point deadline;
    std::size_t pooled = 0; ///< of bytes, those over kFreeHeadBytes
};

GatewayServer::GatewayServer(int port)
    : stopSignal_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 256) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    listener_ = fd;
    port_ = ntohs(address.sin_port);
}

GatewayServer::~GatewayServer() {
    stop();
    if (listener_ >= 0) ::close(listener_);
    if (stopSignal_ >= 0) ::close(stopSignal_);
}

std::string GatewayServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void GatewayServer::serve(Gateway& gateway, const TlsIdentity& tls) {
    if (!listening() || acceptor_.joinable()) return;
    gateway_ = &gateway;
    tls_ = &tls;
    acceptor_ = std::thread([this] { receive(); });
}

void GatewayServer::stop() {
    stopping_ = true;
    if (stopSignal_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopSignal_, &one, sizeof one);
    }
    if (acceptor_.joinable()) acceptor_.join();
    {
        const std::lock_guard lock(mutex_);
        for (const int fd : open_)
            ::shutdown(fd, SHUT_RDWR); // every read and write of it ends now
    }
    for (Worker& worker : workers_)
        if (worker.thread.joinable()) worker.thread.join();
    workers_.clear();
}

// One thread takes every new connection and reads its first request head,
// without a thread of its own and within a deadline: a peer without the
// credential gets its 407 and is gone, having cost a few KiB; one with it gets
// a thread, and its body is read there. When too many heads are coming in at
// once, the oldest is dropped, so that newcomers (the web engine's among them)
// are always read.
void GatewayServer::receive() {
    std::vector<Pending> pending;
    std::size_t pooled = 0;
    const auto drop = [&](std::size_t i, const Answer* answer) {
        pooled -= pending[i].pooled;
        if (answer != nullptr)
            sayAndClose(pending[i].fd, *answer);
        else
            ::close(pending[i].fd);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    };
    std::vector<pollfd> polled;
    while (!stopping_) {
        // Asleep until a connection, a head's bytes, a head's deadline or the stop.
        polled.assign({pollfd{listener_, POLLIN, 0}, pollfd{stopSignal_, POLLIN, 0}});
        std::optional<Clock::time_point> due;
        for (const Pending& p : pending) {
            // A head past its free bytes waits while the pool is spent.
            const bool mayRead = p.bytes.size() < kFreeHeadBytes || pooled < kPendingPoolBytes;
            polled.push_back({p.fd, static_cast<short>(mayRead ? POLLIN : 0), 0});
            due = std::min(due.value_or(p.deadline), p.deadline);
        }
        int timeoutMs = due ? msUntil(*due) : -1;
        if (stopSignal_ < 0 && (timeoutMs < 0 || timeoutMs > kTickMs)) timeoutMs = kTickMs;
        if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) break;
        const auto now = Clock::now();

        // Heads coming in, from the last so that dropping one keeps the others' places.
        for (std::size_t i = pending.size(); i-- > 0;) {
            Pending& p = pending[i];
            const short events = polled[i + 2].revents;
            if (events == 0) {
                if (now >= p.deadline) drop(i, nullptr);
                continue;
            }
            char buffer[16384];
            const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                drop(i, nullptr);
                continue;
            }
            if (n > 0) p.bytes.append(buffer, static_cast<std::size_t>(n));
            const std::size_t over =
                p.bytes.size() > kFreeHeadBytes ? p.bytes.size() - kFreeHeadBytes : 0;
            pooled += over - p.pooled;
            p.pooled = over;
            std::optional<Routed> routed = routeHead(*gateway_, p.bytes, p.end, {}, tls_->ready());
            if (!routed) {
                if (now >= p.deadline) drop(i, nullptr);
                continue;
            }
            if (routed->route.kind == Route::Kind::Refuse) {
                // Judged on the head: no body of a stranger is read.
                drop(i, &routed->route.refusal);
                continue;
            }
            const int fd = p.fd;
            std::string bytes = std::move(p.bytes);
            pooled -= p.pooled;
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            startWorker(fd, std::move(bytes), std::move(*routed));
        }

        // Newcomers, each with the time its first head has.
        if ((polled[0].revents & POLLIN) == 0) continue;
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            // Each write leaves at once: a piece written after the head would
            // otherwise wait for the engine's delayed acknowledgement (~40 ms).
            const int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            if (pending.size() >= kMaxPending) drop(0, nullptr);
            pending.push_back({fd, {}, {}, now + kHeadTime, 0});
        }
    }
    for (std::size_t i = pending.size(); i-- > 0;)
        drop(i, nullptr);
}

void GatewayServer::startWorker(int fd, std::string received, Routed first) {
    // Threads of connections that ended are joined here, as new ones come.
    std::erase_if(workers_, [](Worker& w) {
        if (!*w.done) return false;
        w.thread.join();
        return true;
    });
    const std::lock_guard lock(mutex_);
    if (static_cast<int>(workers_.size()) >= kMaxConnections || stopping_) {
        sayAndClose(fd, plainAnswer(503, "busy"));
        return;
    }
    open_.insert(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, fd, done, received = std::move(received),
                                     first = std::move(first)]() mutable {
                            serveConnection(fd, std::move(received), std::move(first));
                            forget(fd);
                            *done = true;
                        }),
                        done});
}

void GatewayServer::forget(int fd) {
    const std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::close(fd);
}

void GatewayServer::serveConnection(int fd, std::string buffer, Routed routed) {
    Stream stream(fd, stopping_);
    Tunnel tunnel; // inside one, its origin and show
    for (;;) {
        if (routed.route.kind == Route::Kind::Refuse) {
            writerTo(stream, false).whole(routed.route.refusal);
            return;
        }
        if (routed.route.kind == Route::Kind::Tunnel) {
            if (!stream.writeAll("HTTP/1.1 200 Connection Established\r\n\r\n") ||
                !stream.startTls(tls_->context()))
                return;
            tunnel = routed.route.tunnel;
            buffer.clear();
        } else {
            RequestHead& head = routed.head;
            Request& request = head.request;
            buffer.erase(0, head.headBytes);
            while (buffer.size() < head.bodyBytes)
                if (!stream.readSome(buffer, Clock::now() + kIdle)) return;
            request.body = buffer.substr(0, head.bodyBytes);
            buffer.erase(0, head.bodyBytes);
            const bool keepAlive = !wantsClose(request);
            AnswerWriter writer = writerTo(stream, keepAlive);
            gateway_->answer(request, writer);
            if (!writer.ok() || !keepAlive) return;
        }
        // The next head: its first byte may be long in coming, the rest may not.
        if (buffer.empty() && !stream.readSome(buffer, Clock::now() + kIdle)) return;
        const auto deadline = Clock::now() + kHeadTime;
        std::optional<Routed> next;
        HeadEnd end;
        while (!(next = routeHead(*gateway_, buffer, end, tunnel, tls_->ready())))
            if (!stream.readSome(buffer, deadline)) return;
        routed = std::move(*next);
    }
}

} // namespace player
