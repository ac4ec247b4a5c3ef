// The player's request as a browser sends it, against a loopback server
// reached through http_proxy: methods and bodies, headers both ways, and an
// answer handed over as it arrives.

#include "platform/http/http_exchange.h"
#include "tests/support/local_server.h"
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::httpExchange;
using platform::HttpReceiver;
using platform::HttpRequest;
using platform::HttpResponse;
using testsupport::LocalServer;
using testsupport::ProxyThrough;
using testsupport::shortLimits;

std::string header(const platform::HeaderList& headers, const std::string& name) {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return "<none>";
}

TEST(HttpExchange, EveryMethodGoesOutWithItsBody) {
    LocalServer server;
    std::vector<std::string> seen;
    std::mutex mutex;
    const auto echo = [&](const httplib::Request& req, httplib::Response& res) {
        {
            const std::lock_guard lock(mutex);
            seen.push_back(req.method + " " + req.body + " " +
                           req.get_header_value("Content-Type"));
        }
        res.set_content("echo", "text/plain");
    };
    for (const char* path : {R"([\s\S]*)"}) {
        server.http()
            .Get(path, echo)
            .Post(path, echo)
            .Put(path, echo)
            .Patch(path, echo)
            .Delete(path, echo)
            .Options(path, echo);
    }
    const ProxyThrough proxy(server);
    for (const std::string_view method : platform::kRequestMethods) {
        SCOPED_TRACE(method);
        const bool withBody = method != "GET" && method != "HEAD" && method != "OPTIONS";
        HttpRequest request{
            std::string(method), "http://site.example/api", {}, withBody ? "a=1" : ""};
        if (withBody)
            request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        const HttpResponse answer = httpExchange(request, shortLimits(), {}, nullptr);
        EXPECT_TRUE(answer.complete);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, method == "HEAD" ? "" : "echo");
    }
    const std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "GET  ", "HEAD  ", "POST a=1 application/x-www-form-urlencoded",
                        "PUT a=1 application/x-www-form-urlencoded",
                        "PATCH a=1 application/x-www-form-urlencoded",
                        "DELETE a=1 application/x-www-form-urlencoded", "OPTIONS  "}));
    // A method no browser sends its server is not sent.
    EXPECT_FALSE(
        httpExchange({"TRACE", "http://site.example/api", {}, {}}, shortLimits(), {}, nullptr)
            .complete);
}

// A proxy on loopback that keeps the first request's bytes as they came and
// answers it with \p answer.
class RawProxy {
public:
    explicit RawProxy(std::string answer)
        : fd_(testsupport::listenOnLoopback(port_)) {
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buffer[4096];
            for (ssize_t n; request_.find("\r\n\r\n") == std::string::npos &&
                            (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;)
                request_.append(buffer, static_cast<std::size_t>(n));
            (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~RawProxy() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    [[nodiscard]] std::string origin() const { return testsupport::loopbackOrigin(port_); }
    /// The request's bytes, once the exchange is over.
    [[nodiscard]] const std::string& request() const { return request_; }

private:
    int port_ = 0; // before fd_, which its listener sets
    int fd_;
    std::string request_;
    std::thread thread_;
};

TEST(HttpExchange, HeadersGoAsGivenAndComeBackFromTheFinalAnswer) {
    // A 100 Continue first: its status line starts the headers anew.
    RawProxy proxy("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                   "HTTP/1.1 201 Created\r\nX-Answer: yes\r\nContent-Length: 4\r\n\r\nbody");
    const testsupport::ScopedEnv http("http_proxy", proxy.origin()), none("no_proxy", "");
    const HttpResponse answer =
        httpExchange({"POST", "http://site.example/", {{"X-Movie", "1"}, {"X-Empty", ""}}, "a=1"},
                     shortLimits(), {}, nullptr);
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "body");
    EXPECT_EQ(header(answer.headers, "X-Answer"), "yes");
    EXPECT_EQ(header(answer.headers, "X-Interim"), "<none>");
    const std::string& sent = proxy.request();
    EXPECT_TRUE(sent.starts_with("POST http://site.example/ HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("\r\nX-Movie: 1\r\n"), std::string::npos) << sent;
    // An empty value goes as an empty header, not dropped.
    EXPECT_NE(sent.find("\r\nX-Empty:\r\n"), std::string::npos) << sent;
    // Nothing of libcurl's own that a browser would not send.
    EXPECT_EQ(sent.find("Expect:"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Content-Type:"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Content-Length: 3\r\n"), std::string::npos) << sent;
}

TEST(HttpExchange, AHeadOverItsCapFails) {
    LocalServer server;
    server.onAnyGet([](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 40; ++i)
            res.set_header("X-Big-" + std::to_string(i), std::string(8000, 'h'));
        res.set_content("body", "text/plain");
    });
    const ProxyThrough proxy(server);
    EXPECT_FALSE(
        httpExchange({"GET", "http://site.example/", {}, {}}, shortLimits(), {}, nullptr).complete);
}

// An answer whose Content-Length values say more than one length has no known
// end: it fails (its connection closed, never kept), where libcurl alone would
// take one of them. The same length said twice is one length.
TEST(HttpExchange, AnAnswerOfTwoLengthsFails) {
    struct Row {
        const char* lengths;
        bool passes;
    };
    const Row rows[] = {
        {"Content-Length: 2\r\nContent-Length: 5", false},
        {"Content-Length: 5\r\nContent-Length: 2", false},
        {"Content-Length: 2, 5", false},
        {"Content-Length: 2, x", false},
        {"Content-Length: 2\r\nContent-Length: 2", true},
        {"Content-Length: 2 , 2", true},
        {"Content-Length: 2", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lengths);
        int port = 0;
        const int listener = testsupport::listenOnLoopback(port);
        std::thread server([&] { // one request, answered as the row says
            const int fd = ::accept(listener, nullptr, nullptr);
            char request[4096];
            [[maybe_unused]] const long n = ::recv(fd, request, sizeof request, 0);
            const std::string answer =
                "HTTP/1.1 200 OK\r\n" + std::string(row.lengths) + "\r\n\r\nhello";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char rest[64];
            while (::recv(fd, rest, sizeof rest, 0) > 0) {
            }
            ::close(fd);
        });
        const HttpResponse response =
            httpExchange({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, {}},
                         shortLimits(), {}, nullptr);
        EXPECT_EQ(response.complete, row.passes);
        if (row.passes) {
            EXPECT_EQ(response.body, "he");
        }
        server.join();
        ::close(listener);
    }
}

// The receiver has the head before any of the body, and each piece as it
// arrives: the first before the server has sent the last.
TEST(HttpExchange, TheAnswerIsHandedOverAsItArrives) {
    std::atomic<bool> lastSent{false}; // outlives the server, whose thread sets it
    LocalServer server;
    server.onAnyGet([&](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Answer", "streamed");
        res.set_chunked_content_provider(
            "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= 3 * 1000) {
                    sink.done();
                    return true;
                }
                if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds{300});
                if (offset == 2 * 1000) lastSent = true;
                return sink.write(std::string(1000, static_cast<char>('a' + offset / 1000)).data(),
                                  1000);
            });
    });
    const ProxyThrough proxy(server);
    // The pauses between pieces are the point, so they must not read as a stall.
    platform::HttpLimits limits = shortLimits();
    limits.stallTimeout = std::chrono::milliseconds{3000};
    std::vector<std::string> events;
    HttpReceiver receiver;
    receiver.head = [&](int status, const platform::HeaderList& headers) {
        events.push_back("head " + std::to_string(status) + " " + header(headers, "X-Answer"));
        return true;
    };
    std::string body;
    bool firstBeforeLast = false;
    receiver.body = [&](std::string_view piece) {
        if (body.empty()) firstBeforeLast = !lastSent;
        if (events.back() != "body") events.push_back("body");
        body.append(piece);
        return true;
    };
    const HttpResponse answer =
        httpExchange({"GET", "http://site.example/", {}, {}}, limits, {}, nullptr, receiver);
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, ""); // it went to the receiver
    EXPECT_EQ(events, (std::vector<std::string>{"head 200 streamed", "body"}));
    EXPECT_EQ(body, std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
    EXPECT_TRUE(firstBeforeLast);

    // A receiver that gives up ends the request.
    receiver.body = [](std::string_view) { return false; };
    EXPECT_FALSE(
        httpExchange({"GET", "http://site.example/", {}, {}}, shortLimits(), {}, nullptr, receiver)
            .complete);
}

} // namespace
