#pragma once

// The gateway's sockets: an HTTP proxy on loopback for the web engine.

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace player {

class Gateway;
class Http1Server;
class Stream;
class TlsIdentity;
struct Tunnel;

/// The gateway's sockets: an HTTP proxy on an ephemeral port of 127.0.0.1 for
/// the web engine. Plain requests come in absolute form; a CONNECT opens a
/// tunnel, inside which the server speaks TLS with the run's own identity and
/// reads the requests of that https origin. What each connection's bytes mean
/// (its requests, their answers' framing, whether it goes on, by when its next
/// bytes must come) is Http1Server's; this reads and writes, and keeps the
/// threads. Every request is answered by Gateway::answer(), once
/// Gateway::route() let it in (a tunnel's requests, once its CONNECT was let
/// in), judged on its head before any body is read. One thread reads every
/// connection's first head; a connection that shows the credential gets a
/// thread of its own, a few dozen at most; one that does not gets its 407 and
/// is closed.
class GatewayServer {
public:
    /// Binds \p port of 127.0.0.1, or an ephemeral one for 0; serve() starts
    /// answering on it.
    explicit GatewayServer(int port = 0);
    /// Stops, as stop() does.
    ~GatewayServer();
    GatewayServer(const GatewayServer&) = delete;
    GatewayServer& operator=(const GatewayServer&) = delete;

    [[nodiscard]] bool listening() const { return listener_ >= 0; }
    [[nodiscard]] int port() const { return port_; }
    /// http://127.0.0.1:PORT
    [[nodiscard]] std::string origin() const;

    /// Answers with \p gateway and \p tls, which must outlive this server or its stop().
    void serve(Gateway& gateway, const TlsIdentity& tls);

    /// Stops at once: no new connection is taken, and every open one is shut,
    /// whatever it is reading or writing. Call Gateway::stop() first, so that
    /// requests on their way upstream give up too.
    void stop();

    static constexpr int kMaxConnections = 64;

private:
    struct Pending;
    void receive();
    void startWorker(int fd, Http1Server connection, Tunnel opening);
    void serveConnection(int fd, Http1Server connection, Tunnel opening);
    void serveHttp2(Stream& stream, const Tunnel& tunnel);
    void forget(int fd);

    int listener_ = -1;
    int port_ = 0;
    int stopSignal_ = -1; ///< an eventfd, readable once stop() has begun
    Gateway* gateway_ = nullptr;
    const TlsIdentity* tls_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<int> answering_{0}; ///< HTTP/2 streams being answered
    std::thread acceptor_;
    std::mutex mutex_;
    std::set<int> open_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
};

} // namespace player
