// How answers travel through the player's gateway, on loopback, with the
// program's own HTTP client upstream (through http_proxy, as a user's proxy):
// - a trickled answer: the time from the upstream server's first piece to the
//   first body byte at the gateway's client (as the web engine reads it),
//   beside the time of the whole answer;
// - six 64 MiB answers at once, read by six clients: how much the process grew
//   (its peak resident memory against before);
// - 30 small answers (2 KB) one after another on one kept connection to the
//   gateway, as the engine asks for a page's files: the median time of one;
//   on loopback, then with the server 50 ms away (a delaying link of the
//   benchmark's own between the gateway's client and the server), with how
//   many connections crossed the link.
//
// Usage: stream_bench

#include "platform/http/http_session.h"
#include "player/gateway.h"
#include "player/gateway_server.h"
#include "player/player_host.h"
#include "player/tls_identity.h"
#include "player/web_upstream.h"
#include "tests/support/delayed_link.h"
#include "tests/support/local_server.h"
#include "tests/support/process_memory.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kCredential[] = "Basic YmVuY2g6YmVuY2g=";

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A client of the gateway, as the web engine is: sends one request of the play
// and reads the answer, noting when its first body byte came.
struct Read {
    Clock::time_point firstBodyByte{};
    Clock::time_point end{};
    std::size_t bytes = 0;
};

Read fetch(int port, const std::string& target, const std::string& referer) {
    Read read;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return read;
    }
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: " + kCredential +
                                "\r\nReferer: " + referer + "\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::vector<char> buffer(64 * 1024);
    std::size_t headSeen = 0;
    std::string head;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        std::size_t body = static_cast<std::size_t>(n);
        if (headSeen == 0) {
            head.append(buffer.data(), static_cast<std::size_t>(n));
            const auto end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            headSeen = end + 4;
            body = head.size() - headSeen;
        }
        if (body > 0 && read.bytes == 0) read.firstBodyByte = Clock::now();
        read.bytes += body;
    }
    read.end = Clock::now();
    ::close(fd);
    return read;
}

// The median time of \p count answers to GETs of \p target, one after another on
// one kept connection.
double keptRequests(int port, const std::string& target, const std::string& referer, int count) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int yes = 1; // as the web engine's own socket
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::vector<double> times;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        const std::string request = "GET " + target +
                                    " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: " + kCredential +
                                    "\r\nReferer: " + referer + "\r\n\r\n";
        std::vector<char> buffer(64 * 1024);
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            // Read whole: by its Content-Length, or to its last chunk.
            std::string got;
            bool whole = false;
            while (!whole) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                got.append(buffer.data(), static_cast<std::size_t>(n));
                const auto end = got.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const auto length = got.find("Content-Length: ");
                whole = length != std::string::npos && length < end
                            ? got.size() >= end + 4 + std::stoul(got.substr(length + 16))
                            : got.ends_with("\r\n0\r\n\r\n");
            }
            if (!whole) break;
            times.push_back(msBetween(start, Clock::now()));
        }
    }
    ::close(fd);
    if (times.size() != static_cast<std::size_t>(count)) return -1;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A gateway on loopback whose client goes to the web through the proxies the
// environment names when it is made, and one play on it; stopped as it goes.
struct BenchGateway {
    explicit BenchGateway(const player::TlsIdentity& tls)
        : gateway(setupFor(server)) {
        server.serve(gateway, tls);
        referer = gateway.playerAddress(gateway.playModule("http://mods.example/dir/m.swf"));
    }
    ~BenchGateway() {
        gateway.stop();
        server.stop();
    }
    BenchGateway(const BenchGateway&) = delete;
    BenchGateway& operator=(const BenchGateway&) = delete;

    static player::GatewaySetup setupFor(const player::GatewayServer& server) {
        player::GatewaySetup setup;
        setup.origin = server.origin();
        setup.credential = kCredential;
        player::WebUpstream way = player::webUpstream();
        setup.upstream = std::move(way.upstream);
        setup.showsEndedBefore = std::move(way.showsEndedBefore);
        return setup;
    }

    player::GatewayServer server;
    player::Gateway gateway;
    std::string referer; ///< the player page's address of the play
};

} // namespace

int main() {
    const platform::HttpSession http;
    testsupport::LocalServer server;
    // Its connections stay, as a web server's do.
    server.http().set_keep_alive_max_count(1000);
    server.http().set_keep_alive_timeout(5);
    std::atomic<long long> firstPieceNs{0};
    const std::string piece(256 * 1024, 'p');
    const std::string big(1 << 20, 'b');
    server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        if (req.target.ends_with("/small.txt")) {
            res.set_content(std::string(2048, 's'), "text/plain");
        } else if (req.target.ends_with("/trickle.bin")) {
            // 1.5 MiB in six pieces over 2.5 s.
            res.set_chunked_content_provider(
                "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= 6 * piece.size()) {
                        sink.done();
                        return true;
                    }
                    if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds{500});
                    if (offset == 0) firstPieceNs = Clock::now().time_since_epoch().count();
                    return sink.write(piece.data(), piece.size());
                });
        } else {
            res.set_content_provider(std::size_t{64} << 20, "application/octet-stream",
                                     [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         return sink.write(big.data(), big.size());
                                     });
        }
    });
    const testsupport::ProxyThrough proxy(server);

    player::TlsIdentity tls;
    BenchGateway near(tls);
    player::GatewayServer& gatewayServer = near.server;
    const std::string& referer = near.referer;

    // A trickled answer, three times.
    for (int round = 0; round < 3; ++round) {
        const auto start = Clock::now();
        const Read read =
            fetch(gatewayServer.port(), "http://mods.example/dir/trickle.bin", referer);
        const Clock::time_point first{Clock::duration{firstPieceNs.load()}};
        std::printf("| a trickled answer (1.5 MiB in six pieces over 2.5 s) | first byte at the "
                    "client %.1f ms "
                    "after the server's first piece | whole after %.0f ms | %zu bytes |\n",
                    msBetween(first, read.firstBodyByte), msBetween(start, read.end), read.bytes);
    }

    // Small answers one after another on one connection.
    std::printf(
        "| 30 small answers (2 KB) one after another on one kept connection | median "
        "%.1f ms each |\n",
        keptRequests(gatewayServer.port(), "http://mods.example/dir/small.txt", referer, 30));

    // The same with the server 50 ms away: a gateway of its own, whose client
    // reaches the server over the link.
    {
        testsupport::DelayedLink link(server.port(), std::chrono::milliseconds{50});
        const testsupport::ScopedEnv overLink("http_proxy",
                                              "http://127.0.0.1:" + std::to_string(link.port()));
        BenchGateway far(tls);
        const double each =
            keptRequests(far.server.port(), "http://mods.example/dir/small.txt", far.referer, 30);
        std::printf("| the same, the server 50 ms away | median %.1f ms each | %d connections "
                    "over the link |\n",
                    each, link.connections());
    }

    // Six 64 MiB answers at once.
    const testsupport::PeakGrowth growth;
    std::vector<std::thread> readers;
    std::vector<Read> reads(6);
    const auto start = Clock::now();
    for (int i = 0; i < 6; ++i)
        readers.emplace_back([&, i] {
            reads[static_cast<std::size_t>(i)] =
                fetch(gatewayServer.port(),
                      "http://mods.example/dir/big" + std::to_string(i) + ".bin", referer);
        });
    for (std::thread& t : readers)
        t.join();
    const long long grown = growth.kib();
    std::size_t bytes = 0;
    for (const Read& r : reads)
        bytes += r.bytes;
    std::printf("| six 64 MiB answers at once | %.0f MiB in %.0f ms | the process grew %+.1f MiB "
                "at its peak | "
                "goal +64 MiB |\n",
                bytes / 1048576.0, msBetween(start, Clock::now()), grown / 1024.0);
    return 0;
}
