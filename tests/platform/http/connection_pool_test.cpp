// Connections kept for the next requests, and what is never kept or sent twice,
// against a keep-alive server on loopback that numbers its connections.

#include "platform/http/connection_pool.h"
#include "platform/http/http_exchange.h"
#include "platform/http/socket_address.h"
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::ConnectionPool;
using platform::httpExchange;
using platform::HttpLimits;
using platform::HttpReceiver;
using platform::HttpRequest;
using platform::HttpResponse;

// A server that keeps its connections and numbers them. For a path:
// /ok answers "ok"; /big announces and sends 1000 bytes; /stall sends its head
// and then nothing; /closing answers "ok" and then closes the connection
// without a word, as a server whose keep-alive ran out does.
class NumberingServer {
public:
    NumberingServer()
        : listener_(testsupport::listenOnLoopback(port_)) {
        acceptor_ = std::thread([this] {
            for (int number = 1;; ++number) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                const std::lock_guard lock(mutex_);
                open_.push_back(fd);
                threads_.emplace_back([this, fd, number] { serve(fd, number); });
            }
        });
    }
    ~NumberingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            const std::lock_guard lock(mutex_);
            for (const int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : threads_)
            t.join();
        ::close(listener_);
    }
    NumberingServer(const NumberingServer&) = delete;
    NumberingServer& operator=(const NumberingServer&) = delete;

    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    /// Each request's line, after the number of the connection it came on.
    [[nodiscard]] std::vector<std::string> seen() {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void serve(int fd, int number) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const long n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            const std::string head = buffer.substr(0, end);
            std::size_t body = 0;
            if (const auto at = head.find("Content-Length: "); at != std::string::npos)
                body = std::stoul(head.substr(at + 16));
            while (buffer.size() < end + 4 + body) {
                const long n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            buffer.erase(0, end + 4 + body);
            const std::string line = head.substr(0, head.find("\r\n"));
            {
                const std::lock_guard lock(mutex_);
                seen_.push_back(std::to_string(number) + " " + line);
            }
            const std::string path = line.substr(line.find(' ') + 1);
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            if (path.starts_with("/big"))
                answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b');
            else if (path.starts_with("/stall"))
                answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (path.starts_with("/closing")) {
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                return;
            }
        }
    }

    int port_ = 0; // before the listener, which sets it
    int listener_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<int> open_;
    std::vector<std::string> seen_;
};

HttpLimits limits() {
    HttpLimits limits;
    limits.connectTimeout = std::chrono::milliseconds{5000};
    limits.stallTimeout = std::chrono::milliseconds{5000};
    limits.totalTimeout = std::chrono::milliseconds{10000};
    return limits;
}

HttpResponse send(ConnectionPool* pool, const std::string& method, const std::string& url,
                  const HttpLimits& bounds = limits(), const platform::Guard* guard = nullptr,
                  const platform::HttpWait& wait = {}) {
    std::string body;
    HttpReceiver keep;
    keep.body = [&body](std::string_view piece) {
        body.append(piece);
        return true;
    };
    HttpResponse response = httpExchange({method, url, {}, method == "POST" ? "x" : ""}, bounds,
                                         wait, guard, keep, pool);
    response.body = body;
    return response;
}

// Requests one after another go on one connection, the pool's; without a
// pool, each has its own.
TEST(ConnectionPool, KeptConnectionsServeTheNextRequests) {
    NumberingServer server;
    ConnectionPool pool;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send(&pool, "GET", server.url("/ok")).body, "ok");
    EXPECT_EQ(send(nullptr, "GET", server.url("/ok")).body, "ok");
    EXPECT_EQ(server.seen(),
              (std::vector<std::string>{"1 GET /ok HTTP/1.1", "1 GET /ok HTTP/1.1",
                                        "1 GET /ok HTTP/1.1", "2 GET /ok HTTP/1.1"}));
}

// A connection whose transfer did not complete is closed, never kept: an
// answer over the cap, one that stalled, one abandoned, and a kept connection
// the guard refused before a request went out on it. The request after each
// goes on a new connection.
TEST(ConnectionPool, WhatFailedIsNotKept) {
    platform::Guard refusing;
    refusing.check = [](const platform::ConnectStep& step) { return !step.connected; };
    struct Row {
        const char* name;
        std::function<HttpResponse(ConnectionPool&, NumberingServer&)> first;
        std::string firstSeen; ///< what the server saw of it
    };
    const Row rows[] = {
        {"over the cap",
         [](ConnectionPool& pool, NumberingServer& server) {
             HttpLimits capped = limits();
             capped.maxBodyBytes = 10;
             return send(&pool, "GET", server.url("/big"), capped);
         },
         "1 GET /big HTTP/1.1"},
        {"stalled",
         [](ConnectionPool& pool, NumberingServer& server) {
             HttpLimits short_ = limits();
             short_.stallTimeout = std::chrono::milliseconds{200};
             return send(&pool, "GET", server.url("/stall"), short_);
         },
         "1 GET /stall HTTP/1.1"},
        {"abandoned",
         [](ConnectionPool& pool, NumberingServer& server) {
             return send(&pool, "GET", server.url("/stall"), limits(), nullptr,
                         [] { return false; });
         },
         "1 GET /stall HTTP/1.1"},
        {"refused by the guard on a kept connection",
         [&refusing](ConnectionPool& pool, NumberingServer& server) {
             EXPECT_EQ(send(&pool, "GET", server.url("/ok")).body, "ok");
             return send(&pool, "GET", server.url("/ok"), limits(), &refusing);
         },
         "1 GET /ok HTTP/1.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NumberingServer server;
        ConnectionPool pool;
        const HttpResponse first = row.first(pool, server);
        EXPECT_TRUE(!first.complete || first.body.size() <= 10);
        EXPECT_EQ(send(&pool, "GET", server.url("/after")).body, "ok");
        EXPECT_EQ(server.seen(),
                  (std::vector<std::string>{row.firstSeen, "2 GET /after HTTP/1.1"}));
    }
}

// A kept connection the server closed meanwhile: a GET goes out again, on a
// new one. A POST never goes on a kept connection, so it is never sent twice.
TEST(ConnectionPool, OnlyWhatMayBeSentTwiceGoesOnAKeptConnection) {
    NumberingServer server;
    ConnectionPool pool;
    EXPECT_EQ(send(&pool, "GET", server.url("/closing")).body, "ok");
    EXPECT_EQ(send(&pool, "GET", server.url("/ok")).body, "ok");
    EXPECT_EQ(send(&pool, "POST", server.url("/form")).body, "ok");
    EXPECT_EQ(send(&pool, "GET", server.url("/ok")).body, "ok");
    const std::vector<std::string> seen = server.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "1 GET /closing HTTP/1.1");
    EXPECT_EQ(seen[1], "2 GET /ok HTTP/1.1");
    EXPECT_EQ(seen[2], "3 POST /form HTTP/1.1");
    EXPECT_EQ(seen[3].substr(1), " GET /ok HTTP/1.1");
    EXPECT_NE(seen[3][0], '3'); // the POST's connection was not kept either
}

// A stalled answer holds its own connection set, and no other request waits on it.
TEST(ConnectionPool, AStalledAnswerHoldsNoOtherRequest) {
    NumberingServer server;
    ConnectionPool pool;
    EXPECT_EQ(send(&pool, "GET", server.url("/ok")).body, "ok"); // a kept connection
    std::atomic<bool> stalling{true};
    std::thread stalled([&] {
        send(&pool, "GET", server.url("/stall"), limits(), nullptr,
             [&] { return stalling.load(); });
    });
    while (server.seen().size() < 2)
        std::this_thread::yield();
    EXPECT_EQ(send(&pool, "GET", server.url("/ok")).body, "ok");
    stalling = false;
    stalled.join();
    const std::vector<std::string> seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], "1 GET /stall HTTP/1.1"); // on the kept connection
    EXPECT_EQ(seen[2], "2 GET /ok HTTP/1.1");    // beside it, not behind it
}

} // namespace
