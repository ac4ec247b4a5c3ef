#include "player/gateway_server.h"

#include "player/gateway.h"
#include "player/request_head.h"
#include "player/tls_identity.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace player {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdle = std::chrono::seconds{30};   // between requests, or no progress
constexpr int kTickMs = 100;                         // how often a wait looks at stopping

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

    // Appends what arrives to \p into; false at the end of the stream, an
    // error, the idle limit or a stop.
    bool readSome(std::string& into) {
        char buffer[16384];
        const auto deadline = Clock::now() + kIdle;
        for (;;) {
            if (stopping_) return false;
            if (ssl_) {
                const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
                if (n > 0) {
                    into.append(buffer, static_cast<std::size_t>(n));
                    return true;
                }
                if (!waitFor(SSL_get_error(ssl_.get(), n), deadline)) return false;
            } else {
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    into.append(buffer, static_cast<std::size_t>(n));
                    return true;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
                if (!poll(POLLIN, deadline)) return false;
            }
        }
    }

    bool writeAll(std::string_view bytes) {
        auto deadline = Clock::now() + kIdle;
        while (!bytes.empty()) {
            if (stopping_) return false;
            const std::size_t chunk = std::min<std::size_t>(bytes.size(), 256 * 1024);
            if (ssl_) {
                const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(chunk));
                if (n > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(n));
                    deadline = Clock::now() + kIdle;
                    continue;
                }
                if (!waitFor(SSL_get_error(ssl_.get(), n), deadline)) return false;
            } else {
                const ssize_t n = ::send(fd_, bytes.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(n));
                    deadline = Clock::now() + kIdle;
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
                if (!poll(POLLOUT, deadline)) return false;
            }
        }
        return true;
    }

private:
    bool waitFor(int sslError, Clock::time_point deadline) {
        if (sslError == SSL_ERROR_WANT_READ) return poll(POLLIN, deadline);
        if (sslError == SSL_ERROR_WANT_WRITE) return poll(POLLOUT, deadline);
        return false;
    }
    bool poll(short events, Clock::time_point deadline) {
        while (!stopping_ && Clock::now() < deadline) {
            pollfd p{fd_, events, 0};
            const int r = ::poll(&p, 1, kTickMs);
            if (r > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0 || (p.revents & events) != 0;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }

    int fd_;
    const std::atomic<bool>& stopping_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
};

bool isHeaderText(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string responseHead(const Answer& answer, bool keepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       std::string(reasonPhrase(answer.status)) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : answer.headers) {
        if (!isHeaderText(name) || !isHeaderText(value) || name.empty()) continue;
        if (sameName(name, "Content-Length")) {
            if (!answer.headOnly) continue;
            hasLength = true;
        }
        head += name + ": " + value + "\r\n";
    }
    if (!answer.headOnly || !hasLength)
        head += "Content-Length: " + std::to_string(answer.headOnly ? 0 : answer.body.size()) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

bool wantsClose(const Request& request) {
    const auto connection = headerValue(request.headers, "Connection");
    const auto proxyConnection = headerValue(request.headers, "Proxy-Connection");
    return (connection && sameName(*connection, "close")) ||
           (proxyConnection && sameName(*proxyConnection, "close"));
}

} // namespace

GatewayServer::GatewayServer(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 ||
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
}

std::string GatewayServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void GatewayServer::serve(Gateway& gateway, const TlsIdentity& tls) {
    if (!listening() || acceptor_.joinable()) return;
    gateway_ = &gateway;
    tls_ = &tls;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void GatewayServer::stop() {
    stopping_ = true;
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

void GatewayServer::acceptLoop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kTickMs) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Threads of connections that ended are joined here, as new ones come.
        std::erase_if(workers_, [](Worker& w) {
            if (!*w.done) return false;
            w.thread.join();
            return true;
        });
        const std::lock_guard lock(mutex_);
        if (static_cast<int>(workers_.size()) >= kMaxConnections || stopping_) {
            ::close(fd);
            continue;
        }
        open_.insert(fd);
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, done] {
                                serveConnection(fd);
                                forget(fd);
                                *done = true;
                            }),
                            done});
    }
}

void GatewayServer::forget(int fd) {
    const std::lock_guard lock(mutex_);
    open_.erase(fd);
    ::close(fd);
}

void GatewayServer::serveConnection(int fd) {
    Stream stream(fd, stopping_);
    std::string buffer;
    std::string tunnel; // "https://host[:port]" inside a tunnel
    for (;;) {
        HeadResult result = readRequestHead(buffer);
        while (std::holds_alternative<NeedMore>(result)) {
            if (!stream.readSome(buffer)) return;
            result = readRequestHead(buffer);
        }
        if (const auto* bad = std::get_if<BadRequest>(&result)) {
            const Answer refused = plainAnswer(bad->status, "bad request");
            stream.writeAll(responseHead(refused, false) + refused.body);
            return;
        }
        RequestHead& head = std::get<RequestHead>(result);
        buffer.erase(0, head.headBytes);
        while (buffer.size() < head.bodyBytes)
            if (!stream.readSome(buffer)) return;
        Request& request = head.request;
        request.body = buffer.substr(0, head.bodyBytes);
        buffer.erase(0, head.bodyBytes);
        const bool keepAlive = !wantsClose(request);

        Answer answer;
        if (tunnel.empty()) {
            if (!gateway_->admits(request)) {
                const Answer asked = gateway_->credentialRequired();
                if (!stream.writeAll(responseHead(asked, keepAlive) + asked.body) || !keepAlive) return;
                continue;
            }
            if (request.method == "CONNECT") {
                if (!gateway_->mayTunnel(request.target) || !tls_->ready()) {
                    const Answer refused = plainAnswer(403, "");
                    stream.writeAll(responseHead(refused, false));
                    return;
                }
                if (!stream.writeAll("HTTP/1.1 200 Connection Established\r\n\r\n") ||
                    !stream.startTls(tls_->context()))
                    return;
                std::string_view authority = request.target;
                if (authority.ends_with(":443")) authority.remove_suffix(4); // as the address writes it
                tunnel = "https://" + std::string(authority);
                buffer.clear();
                continue;
            }
            answer = request.target.starts_with("http://") ? gateway_->answer(request)
                                                           : plainAnswer(400, "absolute address only");
        } else {
            if (!request.target.starts_with('/')) return;
            request.target = tunnel + request.target;
            answer = gateway_->answer(request);
        }
        if (!stream.writeAll(responseHead(answer, keepAlive)) ||
            (!answer.headOnly && !stream.writeAll(answer.body)) || !keepAlive)
            return;
    }
}

} // namespace player
