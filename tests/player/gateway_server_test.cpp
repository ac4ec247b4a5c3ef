// The gateway's sockets on loopback: its credential, its TLS tunnels and its
// stop, with a client that speaks to it as the web engine does.

#include "player/gateway.h"
#include "player/gateway_server.h"
#include "player/http2_server.h"
#include "player/play_address.h"
#include "player/player_host.h"
#include "player/player_page.h"
#include "player/tls_identity.h"
#include "tests/support/local_server.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/loopback_service.h"
#include "tests/support/node_process.h"
#include "tests/support/upstream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kCredential[] = "Basic c3dmc2NvdXQ6c2VjcmV0";

// A client connection to the gateway, read and written whole, with a time limit.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~Client() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (context_ != nullptr) SSL_CTX_free(context_);
        ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    // Whether the server closed the connection within \p limit (nothing more arrives).
    bool closedByServer(std::chrono::milliseconds limit = std::chrono::milliseconds{3000}) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char byte = 0;
        const long n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    // Whether the connection ends within \p limit, whatever still arrives before its end.
    bool endsWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            const long n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        }
    }
    // Reads what arrives next (waiting up to the receive limit), \returns it.
    std::string some() {
        std::string got;
        readSome(got);
        return got;
    }
    // Reads up to the end of an answer's head, and \returns that head.
    std::string head() {
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos)
            if (!readSome(got)) break;
        return got;
    }
    void send(const std::string& bytes) {
        if (ssl_ != nullptr)
            SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        else
            ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Reads one answer: its head, then as many body bytes as it announces, or
    // its chunks to the last (given back joined, after the head).
    std::string answer() {
        std::string got;
        std::size_t end = std::string::npos;
        while ((end = got.find("\r\n\r\n")) == std::string::npos)
            if (!readSome(got)) return got;
        const std::string head = got.substr(0, end + 4);
        if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
            std::string body;
            std::size_t at = end + 4;
            for (;;) {
                std::size_t line;
                while ((line = got.find("\r\n", at)) == std::string::npos)
                    if (!readSome(got)) return head + body;
                const std::size_t size = std::stoul(got.substr(at, line - at), nullptr, 16);
                while (got.size() < line + 2 + size + 2)
                    if (!readSome(got)) return head + body;
                if (size == 0) return head + body;
                body += got.substr(line + 2, size);
                at = line + 2 + size + 2;
            }
        }
        const auto at = got.find("Content-Length: ");
        const std::size_t length =
            at == std::string::npos || at > end ? 0 : std::stoul(got.substr(at + 16));
        while (got.size() < end + 4 + length)
            if (!readSome(got)) break;
        return got;
    }
    // Speaks TLS from here on; \returns the server's certificate, DER.
    std::string startTls() {
        context_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        SSL_set_tlsext_host_name(ssl_, "mods.example");
        if (SSL_connect(ssl_) != 1) return {};
        X509* cert = SSL_get1_peer_certificate(ssl_);
        unsigned char* der = nullptr;
        const int n = i2d_X509(cert, &der);
        std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(std::max(n, 0)));
        OPENSSL_free(der);
        X509_free(cert);
        return out;
    }

private:
    bool readSome(std::string& into) {
        char buffer[65536];
        const long n = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                       : ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
};

class GatewayServerTest : public ::testing::Test {
protected:
    GatewayServerTest() {
        player::GatewaySetup setup;
        setup.origin = server_.origin();
        setup.credential = kCredential;
        setup.playerFiles = {{"/play.html", "player page"}};
        setup.upstream = [this](const platform::HttpRequest& request, const platform::HttpLimits&,
                                const platform::Guard&, const platform::HttpWait& wait,
                                const platform::HttpReceiver& receiver,
                                const player::PartitionKey&) {
            std::string said = "upstream:" + request.method + " " + request.url;
            if (request.bodyStream) { // read as the engine sends it, as the client reads it
                std::size_t got = 0;
                std::size_t largest = 0;
                while (got < request.bodyStream->length) {
                    std::string piece;
                    if (!request.bodyStream->read(piece, 64 * 1024))
                        return platform::HttpResponse{};
                    got += piece.size();
                    largest = std::max(largest, piece.size());
                }
                said += " got " + std::to_string(got) + " in pieces of at most " +
                        std::to_string(largest);
            }
            if (request.url.find("/held") != std::string::npos) { // until released, or let go
                std::unique_lock lock(togetherMutex_);
                ++held_;
                togetherCame_.notify_all();
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{20};
                while (!released_ && std::chrono::steady_clock::now() < until) {
                    togetherCame_.wait_for(lock, std::chrono::milliseconds{10});
                    if (!wait()) {
                        --held_;
                        ++letGo_;
                        togetherCame_.notify_all();
                        return platform::HttpResponse{};
                    }
                }
                --held_;
            }
            if (request.url.find("/together") != std::string::npos) {
                // Answered only once all of them are here, or alone after a while.
                std::unique_lock lock(togetherMutex_);
                ++together_;
                togetherCame_.notify_all();
                if (!togetherCame_.wait_for(lock, std::chrono::seconds{10},
                                            [this] { return together_ >= kTogether; }))
                    said += " alone";
            }
            return testsupport::deliver(
                {true,
                 200,
                 {{"Content-Type", "text/plain"}},
                 bigAnswer_ ? std::string(std::size_t{64} << 20, 'x') : said},
                receiver);
        };
        gateway_ = std::make_unique<player::Gateway>(std::move(setup));
        server_.serve(*gateway_, tls_);
    }
    ~GatewayServerTest() override {
        gateway_->stop();
        server_.stop();
    }
    std::string referer(const std::string& token) const {
        return "Referer: " + server_.origin() + "/play.html?play=" + token + "\r\n";
    }

    player::TlsIdentity tls_;
    player::GatewayServer server_;
    std::unique_ptr<player::Gateway> gateway_;
    bool bigAnswer_ = false;
    // Requests for a "/together" address that have reached the upstream.
    static constexpr int kTogether = 20;
    std::mutex togetherMutex_;
    std::condition_variable togetherCame_;
    int together_ = 0;
    // Requests for a "/held" address held upstream now, until released.
    int held_ = 0;
    bool released_ = false;
    int letGo_ = 0; ///< of those, let go before their release
};

TEST_F(GatewayServerTest, AsksForItsCredentialAndClosesThenAnswersItsHolder) {
    ASSERT_TRUE(server_.listening());
    const std::string request = "GET " + server_.origin() + "/play.html HTTP/1.1\r\nHost: x\r\n";
    Client stranger(server_.port());
    ASSERT_TRUE(stranger.connected());
    stranger.send(request + "\r\n");
    const std::string asked = stranger.answer();
    EXPECT_TRUE(asked.starts_with("HTTP/1.1 407 ")) << asked;
    EXPECT_NE(asked.find("Proxy-Authenticate: Basic"), std::string::npos);
    EXPECT_NE(asked.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(stranger.closedByServer());

    Client engine(server_.port());
    for (int i = 0; i < 2; ++i) { // and again on the same connection
        engine.send(request + "Proxy-Authorization: " + kCredential + "\r\n\r\n");
        const std::string page = engine.answer();
        EXPECT_TRUE(page.starts_with("HTTP/1.1 200 ")) << page;
        EXPECT_TRUE(page.ends_with("\r\n\r\nplayer page")) << page;
    }
    // A later request without it ends that connection too.
    engine.send(request + "\r\n");
    EXPECT_TRUE(engine.answer().starts_with("HTTP/1.1 407 "));
    EXPECT_TRUE(engine.closedByServer());
}

// A request without the credential is judged on its head: its 407 comes
// before any of its body is sent, and the connection ends there.
TEST_F(GatewayServerTest, AStrangersBodyIsNeverWaitedFor) {
    for (const std::string& target :
         {server_.origin() + "/play.html", std::string("http://a.example/")}) {
        SCOPED_TRACE(target);
        Client stranger(server_.port());
        stranger.send("POST " + target + " HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n");
        EXPECT_TRUE(stranger.answer().starts_with("HTTP/1.1 407 "));
        EXPECT_TRUE(stranger.closedByServer());
    }
}

// A head trickled in a byte at a time has a few seconds, not a few seconds a byte.
TEST_F(GatewayServerTest, AHeadHasADeadlineNotAnIdleTimer) {
    Client trickler(server_.port());
    const std::string head = "GET http://a.example/ HTTP/1.1\r\nX-Slow: " + std::string(40, 'x');
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (std::size_t i = 0; i < head.size() && !closed; ++i) {
        trickler.send(head.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds{250});
        closed = trickler.closedByServer(std::chrono::milliseconds{1});
    }
    EXPECT_TRUE(closed) << "still open after " << head.size() << " bytes";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{8});
}

// Peers that connect and trickle, more of them than the gateway reads heads
// of at once, do not keep the web engine's connection from being answered.
TEST_F(GatewayServerTest, StrangersDoNotCrowdOutTheEngine) {
    std::vector<std::unique_ptr<Client>> strangers;
    for (int i = 0; i < 400; ++i) {
        strangers.push_back(std::make_unique<Client>(server_.port()));
        strangers.back()->send("G");
    }
    Client engine(server_.port());
    engine.send("GET " + server_.origin() +
                "/play.html HTTP/1.1\r\nProxy-Authorization: " + kCredential + "\r\n\r\n");
    EXPECT_TRUE(engine.answer().ends_with("player page"));
}

TEST_F(GatewayServerTest, TunnelsSpeakTlsWithTheRunsOwnCertificate) {
    ASSERT_TRUE(tls_.ready());
    const std::string token = gateway_->playModule("https://mods.example/dir/m.swf");
    Client stranger(server_.port());
    stranger.send("CONNECT mods.example:443 HTTP/1.1\r\nHost: mods.example:443\r\n\r\n");
    EXPECT_TRUE(stranger.answer().starts_with("HTTP/1.1 407 "));
    EXPECT_TRUE(stranger.closedByServer());
    Client client(server_.port());
    client.send("CONNECT mods.example:443 HTTP/1.1\r\nProxy-Authorization: " +
                std::string(kCredential) + "\r\n\r\n");
    EXPECT_TRUE(client.answer().starts_with("HTTP/1.1 200 "));
    EXPECT_EQ(client.startTls(), tls_.certificateDer());
    // Inside, the requests of that origin, which need no credential of their own.
    client.send("POST /dir/save HTTP/1.1\r\nHost: mods.example\r\n" + referer(token) +
                "Content-Length: 3\r\n\r\nabc");
    const std::string saved = client.answer();
    EXPECT_TRUE(
        saved.ends_with("upstream:POST https://mods.example/dir/save got 3 in pieces of at most 3"))
        << saved;
}

// Transfers through the gateway as the web engine makes them inside its
// tunnels: HTTP/2 where the gateway offers it, on one connection where they may.
class Http2Client {
public:
    struct Transfer {
        std::string url;
        std::string got;
        bool stall = false;     ///< reads the first piece of its answer, and no more
        bool done = false;      ///< it has ended, answered or not
        bool abandoned = false; ///< ended by its client
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        std::string body;
        [[nodiscard]] long info(CURLINFO what) const {
            long value = 0;
            curl_easy_getinfo(easy, what, &value);
            return value;
        }
    };

    Http2Client(std::string proxy, std::string referer)
        : proxy_(std::move(proxy))
        , referer_(std::move(referer)) {
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    }
    ~Http2Client() {
        for (const auto& t : transfers) {
            curl_multi_remove_handle(multi_, t->easy);
            curl_easy_cleanup(t->easy);
            curl_slist_free_all(t->headers);
        }
        curl_multi_cleanup(multi_);
    }
    Http2Client(const Http2Client&) = delete;
    Http2Client& operator=(const Http2Client&) = delete;

    // A GET of \p url, or a POST of \p body; with \p host, a Host (HTTP/2's
    // :authority) of its own.
    Transfer& add(const std::string& url, std::string body = {}, const std::string& host = {}) {
        auto& t = *transfers.emplace_back(std::make_unique<Transfer>());
        t.url = url;
        t.body = std::move(body);
        t.easy = curl_easy_init();
        curl_easy_setopt(t.easy, CURLOPT_URL, t.url.c_str());
        curl_easy_setopt(t.easy, CURLOPT_PROXY, proxy_.c_str());
        curl_easy_setopt(t.easy, CURLOPT_NOPROXY, "");
        curl_easy_setopt(t.easy, CURLOPT_PROXYUSERPWD, "swfscout:secret");
        curl_easy_setopt(t.easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
        curl_easy_setopt(t.easy, CURLOPT_PIPEWAIT, 1L);
        // The run's own certificate, which only the program's view trusts.
        curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(t.easy, CURLOPT_REFERER, referer_.c_str());
        curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Http2Client::take);
        curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(t.easy, CURLOPT_TIMEOUT, 30L);
        if (!t.body.empty()) {
            curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, t.body.data());
            curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(t.body.size()));
        }
        if (!host.empty()) {
            t.headers = curl_slist_append(nullptr, ("Host: " + host).c_str());
            curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);
        }
        curl_multi_add_handle(multi_, t.easy);
        return t;
    }
    // Runs the transfers until every one has ended, or \p enough holds after
    // a step (each step waiting up to \p stepMs for something to happen).
    void run(const std::function<bool()>& enough = {}, int stepMs = 100) {
        for (int running = 1; running > 0;) {
            if (curl_multi_perform(multi_, &running) != CURLM_OK) return;
            for (int left = 0; CURLMsg* message = curl_multi_info_read(multi_, &left);)
                for (const auto& t : transfers)
                    if (message->msg == CURLMSG_DONE && t->easy == message->easy_handle)
                        t->done = true;
            if (running > 0) curl_multi_poll(multi_, nullptr, 0, stepMs, nullptr);
            if (enough && enough()) return;
        }
    }
    // The connections the transfers opened, all told.
    [[nodiscard]] long connections() const {
        long all = 0;
        for (const auto& t : transfers)
            all += t->info(CURLINFO_NUM_CONNECTS);
        return all;
    }

    std::vector<std::unique_ptr<Transfer>> transfers;

private:
    static std::size_t take(char* data, std::size_t, std::size_t n, void* to) {
        auto& t = *static_cast<Transfer*>(to);
        if (t.stall && !t.got.empty()) return CURL_WRITEFUNC_PAUSE;
        t.got.append(data, n);
        return n;
    }

    CURLM* multi_ = curl_multi_init();
    std::string proxy_;
    std::string referer_;
};

// Inside a tunnel the gateway speaks HTTP/2 with a client that offers it, as
// the web engine does: every stream answered on its own, side by side on one
// connection (twenty requests that the upstream answers only once all of them
// have come), bodies passed on as they come (two of 6 MiB at once, more than a
// connection's window), and a request for another origin than the tunnel's
// refused as misdirected.
TEST_F(GatewayServerTest, TunnelsSpeakHttp2ItsStreamsSideBySide) {
    const std::string token = gateway_->playModule("https://mods.example/dir/m.swf");
    Http2Client client(server_.origin(), server_.origin() + "/play.html?play=" + token);
    std::vector<std::pair<Http2Client::Transfer*, std::string>> expected;
    for (int i = 0; i < kTogether; ++i) {
        const std::string url = "https://mods.example/dir/together?" + std::to_string(i);
        expected.emplace_back(&client.add(url), "upstream:GET " + url);
    }
    expected.emplace_back(
        &client.add("https://mods.example/dir/save", "abc"),
        "upstream:POST https://mods.example/dir/save got 3 in pieces of at most 3");
    for (const char* path : {"/dir/up1", "/dir/up2"})
        expected.emplace_back(&client.add(std::string("https://mods.example") + path,
                                          std::string(std::size_t{6} << 20, 'u')),
                              std::string("upstream:POST https://mods.example") + path +
                                  " got 6291456 in pieces of at most 65536");
    Http2Client::Transfer& misdirected =
        client.add("https://mods.example/dir/other", {}, "evil.example");
    client.run();

    for (const auto& [t, said] : expected) {
        SCOPED_TRACE(t->url);
        EXPECT_EQ(t->info(CURLINFO_RESPONSE_CODE), 200);
        EXPECT_EQ(t->info(CURLINFO_HTTP_VERSION), CURL_HTTP_VERSION_2_0);
        EXPECT_EQ(t->got, said);
        char* type = nullptr; // the upstream's headers come along
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type);
        EXPECT_STREQ(type, "text/plain");
    }
    EXPECT_EQ(misdirected.info(CURLINFO_RESPONSE_CODE), 421);
    EXPECT_EQ(client.connections(), 1);
}

// However many streams the engine opens, the gateway answers a bounded
// number at once: those over it are refused unprocessed, for the engine to
// send again, and the others are answered. (Three connections of a hundred
// streams, each as many as one connection may have.)
TEST_F(GatewayServerTest, Http2StreamsAnsweredAtOnceAreBounded) {
    const std::string token = gateway_->playModule("https://mods.example/m.swf");
    std::vector<std::unique_ptr<Http2Client>> clients;
    for (int c = 0; c < 3; ++c) {
        clients.push_back(std::make_unique<Http2Client>(
            server_.origin(), server_.origin() + "/play.html?play=" + token));
        for (int i = 0; i < static_cast<int>(player::kMaxStreams); ++i)
            clients.back()->add("https://mods.example/held?" + std::to_string(c * 1000 + i));
    }
    const auto count = [&clients](const std::function<bool(const Http2Client::Transfer&)>& is) {
        long n = 0;
        for (const auto& client : clients)
            n += std::count_if(client->transfers.begin(), client->transfers.end(),
                               [&is](const auto& t) { return is(*t); });
        return n;
    };
    const long all = count([](const auto&) { return true; });
    // Until those over the bound have ended (refused) while the others are held.
    const auto refusedAll = [&] {
        return count([](const auto& t) { return t.done; }) >= all - player::kMaxAnswering;
    };
    const auto runAll = [&clients](const std::function<bool()>& enough) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{30};
        while (!enough() && std::chrono::steady_clock::now() < until)
            for (const auto& client : clients)
                client->run([] { return true; }, 10);
    };
    runAll(refusedAll);
    {
        const std::lock_guard lock(togetherMutex_);
        EXPECT_EQ(held_, player::kMaxAnswering);
        released_ = true;
    }
    togetherCame_.notify_all();
    runAll([&] { return count([](const auto& t) { return t.done; }) == all; });
    EXPECT_EQ(count([](const auto& t) { return t.info(CURLINFO_RESPONSE_CODE) == 200; }),
              player::kMaxAnswering);
}

// A stream the engine cancels lets its request upstream go at once, as a
// closed connection does, holding no thread for the upstream's time. (Node's
// client resets a stream as the engine does; this libcurl did not send it.)
TEST_F(GatewayServerTest, ACancelledHttp2StreamLetsItsRequestGo) {
    const std::string token = gateway_->playModule("https://mods.example/m.swf");
    testsupport::NodeProcess client(SWFSCOUT_NODE, SWFSCOUT_H2_CLIENT,
                                    {std::to_string(server_.port()), kCredential,
                                     "mods.example:443",
                                     server_.origin() + "/play.html?play=" + token, "/held"});
    ASSERT_EQ(client.port(), 1); // its request sent
    std::unique_lock lock(togetherMutex_);
    ASSERT_TRUE(
        togetherCame_.wait_for(lock, std::chrono::seconds{10}, [this] { return held_ == 1; }));
    client.say("cancel");
    EXPECT_TRUE(
        togetherCame_.wait_for(lock, std::chrono::seconds{2}, [this] { return letGo_ == 1; }));
    EXPECT_EQ(held_, 0);
}

// Closing the program stops the gateway at once, an HTTP/2 stream being
// written to a reader that has stopped reading among the others.
TEST_F(GatewayServerTest, StopEndsHttp2ConnectionsThatAreBeingWritten) {
    bigAnswer_ = true;
    const std::string token = gateway_->playModule("https://mods.example/m.swf");
    Http2Client client(server_.origin(), server_.origin() + "/play.html?play=" + token);
    Http2Client::Transfer& big = client.add("https://mods.example/m.swf");
    big.stall = true;
    client.run([&big] { return !big.got.empty(); });
    ASSERT_FALSE(big.got.empty());
    const auto start = std::chrono::steady_clock::now();
    gateway_->stop();
    server_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{1});
}

TEST_F(GatewayServerTest, BadRequestsAreAnsweredAndClosed) {
    Client client(server_.port());
    client.send("GET http://a.example/ HTTP/1.1\r\nX: a\r\n b\r\n\r\n");
    EXPECT_TRUE(client.answer().starts_with("HTTP/1.1 400 "));
    EXPECT_TRUE(client.closedByServer());
    Client relative(server_.port());
    relative.send("GET /play.html HTTP/1.1\r\nProxy-Authorization: " + std::string(kCredential) +
                  "\r\n\r\n");
    EXPECT_TRUE(relative.answer().starts_with("HTTP/1.1 400 "));
    EXPECT_TRUE(relative.closedByServer());
}

// Closing the program stops the gateway: a connection whose reader has stopped
// reading a large answer ends at once, not when a write times out.
TEST_F(GatewayServerTest, StopEndsConnectionsThatAreBeingWritten) {
    bigAnswer_ = true;
    const std::string token = gateway_->playModule("http://mods.example/m.swf");
    Client client(server_.port());
    client.send("GET http://mods.example/m.swf HTTP/1.1\r\nProxy-Authorization: " +
                std::string(kCredential) + "\r\n" + referer(token) + "\r\n");
    // Its head is in: the body is being written, and fills the socket, unread.
    EXPECT_TRUE(client.head().starts_with("HTTP/1.1 200 "));
    const auto start = std::chrono::steady_clock::now();
    gateway_->stop();
    server_.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{1});
    EXPECT_TRUE(client.endsWithin(std::chrono::seconds{3}));
}

// Bodies stream on as they arrive, each by its request's own thread: two large
// uploads at once both arrive whole, and neither is held whole on the way.
TEST_F(GatewayServerTest, LargeUploadsAtOnceAllArrive) {
    gateway_->showPage("http://a.example/");
    constexpr std::size_t kBody = std::size_t{6} << 20; // two of them: more than heads may hold
    std::vector<std::thread> uploads;
    std::vector<std::string> answers(2);
    for (std::size_t i = 0; i < answers.size(); ++i)
        uploads.emplace_back([&, i] {
            Client client(server_.port());
            client.send("POST http://a.example/up HTTP/1.1\r\nProxy-Authorization: " +
                        std::string(kCredential) + "\r\nContent-Length: " + std::to_string(kBody) +
                        "\r\n\r\n");
            const std::string piece(64 * 1024, 'b');
            for (std::size_t sent = 0; sent < kBody; sent += piece.size())
                client.send(piece);
            answers[i] = client.answer();
        });
    for (std::thread& upload : uploads)
        upload.join();
    const std::string said = "upstream:POST http://a.example/up got 6291456 in pieces of at most ";
    for (const std::string& answer : answers) {
        const std::size_t at = answer.find(said);
        ASSERT_NE(at, std::string::npos) << answer.substr(0, 300);
        EXPECT_LE(std::stoul(answer.substr(at + said.size())), 64u * 1024) << answer;
    }
}

// A web server on loopback for one page and its WebSocket: / answers a page,
// /echo switches to a WebSocket and sends back every byte it gets. Each
// connection carries one request.
class SocketServer {
public:
    SocketServer()
        : service_([](int fd, int) { serve(fd); }) {}
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;
    [[nodiscard]] std::string authority() const {
        return "127.0.0.1:" + std::to_string(service_.port());
    }

private:
    static void serve(int fd) {
        std::string got;
        char chunk[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            const long n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        const bool upgrade = got.starts_with("GET /echo ") &&
                             got.find("\r\nUpgrade: websocket\r\n") != std::string::npos;
        const std::string answer = upgrade ? "HTTP/1.1 101 Switching Protocols\r\nUpgrade: "
                                             "websocket\r\nConnection: Upgrade\r\n\r\n"
                                           : "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n"
                                             "Connection: close\r\n\r\npage";
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        for (long n; upgrade && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            ::send(fd, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        ::close(fd);
    }

    testsupport::LoopbackService service_;
};

// A page's WebSocket (ws://, which the engine tunnels too) passes the gateway:
// its upgrade judged like any request of the page, then its bytes both ways
// as they come, until the show ends. One to a place the page may not reach
// (another port of this computer) is refused.
TEST(PlayerHost, APagesWebSocketPassesWhileItsShowLasts) {
    SocketServer site;
    SocketServer elsewhere;
    player::PlayerHost host("/nonexistent", 0);
    player::Gateway& gateway = host.gateway();
    const player::ShowCredential show = gateway.beginShow();
    const std::string credential =
        "Proxy-Authorization: " + player::basicCredential(show.user, show.password) + "\r\n";
    const std::string page = "http://" + site.authority() + "/";
    gateway.showPage(page);
    Client fetch(host.port()); // the page itself, which tells where its site lives
    fetch.send("GET " + page + " HTTP/1.1\r\n" + credential + "\r\n");
    ASSERT_TRUE(fetch.answer().ends_with("page"));

    const auto upgrade = [&](Client& client, const std::string& authority) {
        client.send("CONNECT " + authority + " HTTP/1.1\r\n" + credential + "\r\n");
        EXPECT_TRUE(client.answer().starts_with("HTTP/1.1 200 "));
        client.send(
            "GET /echo HTTP/1.1\r\nHost: " + authority +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        return client.head();
    };
    Client socket(host.port());
    const std::string switched = upgrade(socket, site.authority());
    ASSERT_TRUE(switched.starts_with("HTTP/1.1 101 ")) << switched;
    for (const std::string message : {"hello", "and again"}) {
        socket.send(message);
        EXPECT_EQ(socket.some(), message);
    }

    Client refused(host.port());
    EXPECT_TRUE(upgrade(refused, elsewhere.authority()).starts_with("HTTP/1.1 502 "));
    const auto refusals = gateway.refusals();
    ASSERT_FALSE(refusals.empty());
    EXPECT_NE(refusals.back().address.find(elsewhere.authority()), std::string::npos);

    gateway.beginShow(); // the page is left: its socket ends with it
    EXPECT_TRUE(socket.endsWithin(std::chrono::seconds{3}));
}

// The Basic credential, every length of padding.
TEST(PlayerHost, CredentialIsBasicOfUserAndPassword) {
    EXPECT_EQ(player::basicCredential("swfscout", "secret"), kCredential);
    EXPECT_EQ(player::basicCredential("a", ""), "Basic YTo=");
    EXPECT_EQ(player::basicCredential("ab", "c"), "Basic YWI6Yw==");
    EXPECT_EQ(player::basicCredential("ab", "cd"), "Basic YWI6Y2Q=");
}

// The host runs a gateway on loopback that serves the page it was given to
// the holder of its own credential, and nobody else.
TEST(PlayerHost, ServesItsPageToItsCredentialAlone) {
    player::PlayerHost host("/nonexistent", 0);
    ASSERT_TRUE(host.running());
    EXPECT_EQ(host.proxyUser(), "swfscout");
    EXPECT_EQ(host.proxyPassword().size(), 32u);
    EXPECT_FALSE(host.certificateDer().empty());
    const std::string credential =
        "Proxy-Authorization: " + player::basicCredential(host.proxyUser(), host.proxyPassword());
    // Its page lives at a name of its own, which says nothing of its address or port.
    const std::string request =
        "GET " + std::string(player::kPlayerOrigin) + "/play.html HTTP/1.1\r\n";
    Client stranger(host.port());
    stranger.send(request + "Proxy-Authorization: " + kCredential + "\r\n\r\n");
    EXPECT_TRUE(stranger.answer().starts_with("HTTP/1.1 407 "));
    Client engine(host.port());
    engine.send(request + credential + "\r\n\r\n");
    const std::string page(player::playerPage());
    EXPECT_TRUE(engine.answer().ends_with(page));
    // At its own address and port it is nothing: it never reaches itself.
    Client self(host.port());
    self.send("GET http://127.0.0.1:" + std::to_string(host.port()) + "/play.html HTTP/1.1\r\n" +
              credential + "\r\n\r\n");
    const std::string answer = self.answer();
    EXPECT_FALSE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_FALSE(answer.ends_with(page));
}

// A stand-in web on loopback, the proxy that http_proxy names: each request
// it reads is recorded; one for a path with "/slow" is never answered, and the
// proxy notes when the gateway closes its connection; any other gets "ok".
class StandInWeb {
public:
    StandInWeb()
        : listener_(testsupport::listenOnLoopback(port_)) {
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                const std::lock_guard lock(mutex_);
                connections_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~StandInWeb() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (std::thread& t : connections_)
            t.join();
        ::close(listener_);
    }
    StandInWeb(const StandInWeb&) = delete;
    StandInWeb& operator=(const StandInWeb&) = delete;

    [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Waits up to \p limit for \p done, a condition on the fields below.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }
    std::vector<std::string> seen() {
        const std::lock_guard lock(mutex_);
        return lines;
    }
    std::vector<std::string> lines; ///< request lines, as they arrived
    int closed = 0;                 ///< connections with a slow request that the gateway closed

private:
    void serve(int fd) {
        std::string head;
        char buffer[4096];
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        while (head.find("\r\n\r\n") == std::string::npos) {
            const long n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string line = head.substr(0, head.find("\r\n"));
        note([&] { lines.push_back(line); });
        if (line.find("/slow") != std::string::npos) {
            // Never answered: the connection ends when the gateway lets it go
            // (what comes before, its body among it, is read and dropped).
            long n = 0;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            }
            if (n == 0) note([&] { ++closed; });
        } else {
            const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                   "Content-Length: 2\r\nConnection: close\r\n\r\nok";
            ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }
    void note(const std::function<void()>& change) {
        {
            const std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    int port_ = 0; // before the listener, which sets it
    int listener_ = -1;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Each page the view loads is a show of its own. When the user moves on to a
// page on the local network, what the page left still sends, with its
// credential (its documents, workers, requests kept alive, beacons: with a
// Referer of its own, of the new page's, or none) is refused and reaches
// nothing, and the request it had on its way upstream is let go at once.
TEST(PlayerHost, APageLeftIsRefusedAndItsRequestsLetGo) {
    StandInWeb web;
    const testsupport::ScopedEnv proxy("http_proxy", web.origin());
    const testsupport::ScopedEnv noProxy("no_proxy", "");
    player::PlayerHost host("/nonexistent", 0);
    ASSERT_TRUE(host.running());
    player::Gateway& gateway = host.gateway();
    const auto credentialOf = [](const player::ShowCredential& c) {
        return "Proxy-Authorization: " + player::basicCredential(c.user, c.password) + "\r\n";
    };

    const std::string left = credentialOf(gateway.beginShow());
    gateway.showPage("http://evil.example/page.html");
    Client held(host.port());
    held.send("POST http://evil.example/slow HTTP/1.1\r\n" + left +
              "Content-Length: 1\r\nReferer: http://evil.example/page.html\r\n\r\nx");
    ASSERT_TRUE(web.waitFor([&] { return web.lines.size() == 1; }, std::chrono::seconds{10}));

    // The user moves on, to a page of the local network (named so: the
    // stand-in web answers for it, on loopback).
    const std::string intranet = "http://127.0.0.1:9";
    const std::string shown = credentialOf(gateway.beginShow());
    gateway.showPage(intranet + "/");
    // At once: within a bound far below what would end it otherwise (the
    // stall time-out, 15 s); the show's end closes its partition.
    EXPECT_TRUE(web.waitFor([&] { return web.closed == 1; }, std::chrono::seconds{2}))
        << "the left page's request still holds its way upstream";

    const std::string referers[] = {"Referer: http://evil.example/page.html\r\n",
                                    "Referer: " + intranet + "/\r\nOrigin: " + intranet + "\r\n",
                                    ""};
    for (const std::string& referer : referers) {
        SCOPED_TRACE(referer);
        for (const char* method : {"GET", "POST"}) {
            Client late(host.port());
            late.send(std::string(method) + " " + intranet + "/admin HTTP/1.1\r\n" + left +
                      referer + "Content-Length: 0\r\n\r\n");
            EXPECT_TRUE(late.answer().starts_with("HTTP/1.1 403 "));
        }
    }
    // The page shown reaches its own server; nothing of the left one got there.
    for (const char* path : {"/", "/x"}) {
        Client now(host.port());
        now.send("GET " + intranet + path + " HTTP/1.1\r\n" + shown + "\r\n");
        const std::string answer = now.answer();
        EXPECT_TRUE(answer.ends_with("ok")) << answer;
    }
    EXPECT_EQ(web.seen(), (std::vector<std::string>{"POST http://evil.example/slow HTTP/1.1",
                                                    "GET " + intranet + "/ HTTP/1.1",
                                                    "GET " + intranet + "/x HTTP/1.1"}));
}

} // namespace
