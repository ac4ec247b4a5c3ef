// The gateway's sockets, tunnels, threads and WebSocket relay; inside a tunnel, HTTP/1.1 or HTTP/2.

#include "player/gateway_server.h"

#include "player/answer_writer.h"
#include "player/connection_stream.h"
#include "player/gateway.h"
#include "player/http1_server.h"
#include "player/http2_server.h"
#include "player/tls_identity.h"
#include "player/web_socket.h"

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

using Clock = Http1Server::Clock;
using Next = Http1Server::Next;
constexpr auto kIdle = Http1Server::kIdle; // for a write's progress
constexpr int kTickMs = 100; // how often the intake looks at stopping, without a stop signal

// Connections whose first head has not been judged yet: at most this many,
// each holding this much before the shared pool pays for more (a request line
// may be long).
constexpr std::size_t kMaxPending = 256;
constexpr std::size_t kFreeHeadBytes = 16 * 1024;
constexpr std::size_t kPendingPoolBytes = std::size_t{8} << 20;

// How long a body's reader waits for its next piece in one call: a moment, so
// that the request's thread also tends its answer meanwhile.
constexpr auto kBodyMoment = std::chrono::milliseconds{50};

// The body of the request \p connection is answering, read from \p stream as
// it is sent on, by its deadline (each piece within the idle time of the one before).
platform::BodyStream bodyOf(Http1Server& connection, Stream& stream) {
    return {connection.bodyLeft(), [&connection, &stream](std::string& into, std::size_t max) {
                std::string piece = connection.takeBody(max);
                if (piece.empty() && connection.bodyLeft() > 0) {
                    std::string bytes;
                    const auto due = connection.deadline();
                    if (!stream.readSome(bytes, std::min(Clock::now() + kBodyMoment, due)))
                        return stream.timedOut() && Clock::now() < due; // nothing yet
                    connection.received(bytes, Clock::now());
                    piece = connection.takeBody(max);
                }
                into += piece;
                return true;
            }};
}

// Passes a WebSocket's bytes both ways as they come, until either side ends or
// \p open no longer holds (its show has ended, or the gateway stops).
void relay(Stream& engine, platform::RawConnection& upstream, const platform::HttpWait& open) {
    constexpr auto kLook = std::chrono::milliseconds{100}; // how often \p open is asked
    std::string bytes;
    for (bool busy = false; open();) {
        if (!busy && !engine.pending()) {
            pollfd both[2] = {{engine.fd(), POLLIN, 0}, {upstream.socket(), POLLIN, 0}};
            if (::poll(both, 2, static_cast<int>(kLook.count())) < 0 && errno != EINTR) return;
        }
        busy = false;
        bytes.clear();
        if (engine.readSome(bytes, Clock::now())) {
            if (!upstream.sendAll(bytes, kIdle)) return;
            busy = true;
        } else if (!engine.timedOut()) {
            return; // the engine closed its end
        }
        bytes.clear();
        if (!upstream.receive(bytes, std::chrono::milliseconds{0})) return;
        if (!bytes.empty()) {
            if (!engine.writeAll(bytes)) return;
            busy = true; // TLS may hold more than the socket shows
        }
    }
}

// Writes the gateway's answer on a connection as it is made: whole, or its
// head and then its body as it comes, each piece written before the next is
// taken (the engine's pace is the upstream's).
AnswerWriter writerTo(Stream& stream, const Asker& asker) {
    return AnswerWriter([&stream](std::string_view bytes) { return stream.writeAll(bytes); },
                        asker);
}

// Says \p answer on a connection about to be closed, as far as the socket
// takes it at once: a peer that reads nothing holds no thread.
void sayAndClose(int fd, const Answer& answer) {
    AnswerWriter(
        [fd](std::string_view bytes) {
            return ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(bytes.size());
        },
        Asker{.keepAlive = false})
        .whole(answer);
    ::close(fd);
}

// Routes the head \p connection holds, read on a connection in \p tunnel
// (none: the gateway's own): every head of every connection is judged here,
// on the head alone, before its body is read. \returns the tunnel it opens,
// if it opens one.
Tunnel route(Gateway& gateway, Http1Server& connection, const Tunnel& tunnel, bool canTunnel) {
    Route route = gateway.route(connection.request(), tunnel, canTunnel);
    switch (route.kind) {
    case Route::Kind::Answer:
        connection.admit(Clock::now());
        break;
    case Route::Kind::Refuse:
        connection.refuse(std::move(route.refusal));
        break;
    case Route::Kind::Tunnel:
        connection.tunnel();
        break;
    }
    return std::move(route.tunnel);
}

} // namespace

// A connection whose first request head is still coming in.
struct GatewayServer::Pending {
    int fd = -1;
    Http1Server connection;
    std::size_t pooled = 0; ///< of its bytes, those over kFreeHeadBytes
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
            const bool mayRead = p.connection.held() < kFreeHeadBytes || pooled < kPendingPoolBytes;
            polled.push_back({p.fd, static_cast<short>(mayRead ? POLLIN : 0), 0});
            due = std::min(due.value_or(p.connection.deadline()), p.connection.deadline());
        }
        int timeoutMs = due ? msUntil(*due) : -1;
        if (stopSignal_ < 0 && (timeoutMs < 0 || timeoutMs > kTickMs)) timeoutMs = kTickMs;
        if (::poll(polled.data(), polled.size(), timeoutMs) < 0 && errno != EINTR) break;
        const auto now = Clock::now();

        // Heads coming in, from the last so that dropping one keeps the others' places.
        for (std::size_t i = pending.size(); i-- > 0;) {
            Pending& p = pending[i];
            if (polled[i + 2].revents != 0) {
                char buffer[16384];
                const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 ||
                    (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    drop(i, nullptr);
                    continue;
                }
                if (n > 0) p.connection.received({buffer, static_cast<std::size_t>(n)}, now);
                const std::size_t held = p.connection.held();
                const std::size_t over = held > kFreeHeadBytes ? held - kFreeHeadBytes : 0;
                pooled += over - p.pooled;
                p.pooled = over;
            }
            Next next = p.connection.next(now);
            Tunnel opening;
            if (next == Next::Route) {
                opening = route(*gateway_, p.connection, {}, tls_->ready());
                next = p.connection.next(now);
            }
            switch (next) {
            case Next::Read:
                continue;
            case Next::Close:
                drop(i, nullptr);
                continue;
            case Next::Refuse: // judged on the head: no body of a stranger is read
                drop(i, &p.connection.refusal());
                continue;
            default: // let in: its body, or its tunnel, is its own thread's
                break;
            }
            const int fd = p.fd;
            Http1Server connection = std::move(p.connection);
            pooled -= p.pooled;
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            startWorker(fd, std::move(connection), std::move(opening));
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
            pending.push_back({fd, Http1Server(now), 0});
        }
    }
    for (std::size_t i = pending.size(); i-- > 0;)
        drop(i, nullptr);
}

void GatewayServer::startWorker(int fd, Http1Server connection, Tunnel opening) {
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
    workers_.push_back({std::thread([this, fd, done, connection = std::move(connection),
                                     opening = std::move(opening)]() mutable {
                            serveConnection(fd, std::move(connection), std::move(opening));
                            forget(fd);
                            *done = true;
                        }),
                        done});
}

// Each request of an HTTP/2 connection in \p tunnel is judged as one of
// HTTP/1.1 would be, on its own thread.
void GatewayServer::serveHttp2(Stream& stream, const Tunnel& tunnel) {
    const std::string_view authority = std::string_view(tunnel.origin).substr(8); // "https://"
    player::serveHttp2(
        stream, authority,
        [this, &tunnel](Request& request, Responder& to) {
            Route route = gateway_->route(request, tunnel, false);
            if (route.kind == Route::Kind::Refuse) {
                to.whole(route.refusal);
                return;
            }
            gateway_->answer(request, to);
        },
        answering_, stopping_);
}

void GatewayServer::forget(int fd) {
    const std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::close(fd);
}

void GatewayServer::serveConnection(int fd, Http1Server connection, Tunnel opening) {
    Stream stream(fd, stopping_);
    Tunnel tunnel; // inside one, its origin and show
    std::string bytes;
    for (;;) {
        switch (connection.next(Clock::now())) {
        case Next::Read:
            bytes.clear();
            if (!stream.readSome(bytes, connection.deadline())) return;
            connection.received(bytes, Clock::now());
            break;
        case Next::Route:
            opening = route(*gateway_, connection, tunnel, tls_->ready());
            break;
        case Next::Answer: {
            if (isWebSocketUpgrade(connection.request())) {
                WebSocketPassage passage = gateway_->openWebSocket(connection.request());
                if (passage.refusal.status != 0) {
                    writerTo(stream, {.keepAlive = false, .chunks = true, .connect = false})
                        .whole(passage.refusal);
                    return;
                }
                if (stream.writeAll(passage.answered))
                    relay(stream, *passage.upstream, passage.open);
                return;
            }
            if (connection.bodyLeft() > 0)
                connection.request().bodyStream = bodyOf(connection, stream);
            AnswerWriter writer = writerTo(stream, connection.asker());
            gateway_->answer(connection.request(), writer);
            connection.answered(writer.ok(), Clock::now());
            break;
        }
        case Next::Tunnel: {
            if (!writerTo(stream, connection.asker()).whole(Answer{})) return;
            // TLS inside (https, wss), or plain HTTP (a ws:// WebSocket's upgrade).
            const int first = stream.peek(Clock::now() + Http1Server::kHeadTime);
            if (first < 0) return;
            if (first == 0x16) { // a TLS handshake record
                if (!stream.startTls(tls_->context())) return;
                if (stream.http2()) {
                    serveHttp2(stream, opening);
                    return;
                }
            } else {
                opening.origin = opening.plainOrigin;
            }
            tunnel = std::move(opening);
            connection.tunnelOpen(Clock::now());
            break;
        }
        case Next::Refuse:
            writerTo(stream, connection.asker()).whole(connection.refusal());
            return;
        case Next::Close:
            return;
        }
    }
}

} // namespace player
