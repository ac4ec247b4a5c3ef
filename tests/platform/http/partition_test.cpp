// Connections kept for the next requests, and what is never kept or sent twice,
// against a keep-alive server on loopback that numbers its connections.

#include "platform/http/http_exchange.h"
#include "platform/http/partition.h"
#include "platform/http/socket_address.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/loopback_service.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::httpExchange;
using platform::HttpLimits;
using platform::HttpReceiver;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Partition;

// A server that keeps its connections and numbers them. For a path:
// /ok answers "ok"; /big announces and sends 4 MiB; /stall sends its head
// and then nothing; /closing answers "ok" and then closes the connection
// without a word, as a server whose keep-alive ran out does; /chatty answers
// "ok" and then, unasked, a second answer onto the idle connection.
class NumberingServer {
public:
    NumberingServer()
        : service_([this](int fd, int number) { serve(fd, number); }) {}
    NumberingServer(const NumberingServer&) = delete;
    NumberingServer& operator=(const NumberingServer&) = delete;

    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(service_.port()) + path;
    }
    /// Each request's line, after the number of the connection it came on.
    [[nodiscard]] std::vector<std::string> seen() {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> requests;
        std::copy_if(
            events_.begin(), events_.end(), std::back_inserter(requests),
            [](const std::string& event) { return event.find(" HTTP/") != std::string::npos; });
        return requests;
    }
    /// Waits until \p done holds of what the server saw and did ("N closed"
    /// when connection N ended, "N wrote unasked"), or 10 s pass.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds{10}, [&] { return done(events_); });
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
                    note(std::to_string(number) + " closed");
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
            note(std::to_string(number) + " " + line);
            const std::string path = line.substr(line.find(' ') + 1);
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
            if (path.starts_with("/upload")) {
                const std::string got = std::to_string(body);
                answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(got.size()) +
                         "\r\n\r\n" + got;
            } else if (path.starts_with("/big")) // more than the partition holds for its reader
                answer = "HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\n\r\n" +
                         std::string(std::size_t{4} << 20, 'b');
            else if (path.starts_with("/stall"))
                answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (path.starts_with("/chatty")) {
                // Once the client has read its answer, a bogus one follows.
                std::this_thread::sleep_for(std::chrono::milliseconds{100});
                const std::string bogus = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbogus";
                ::send(fd, bogus.data(), bogus.size(), MSG_NOSIGNAL);
                note(std::to_string(number) + " wrote unasked");
            }
            if (path.starts_with("/closing")) {
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                return;
            }
        }
    }

    void note(std::string what) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(what));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::vector<std::string> events_;
    std::condition_variable changed_;
    testsupport::LoopbackService service_; // last: it goes first, its threads joined
};

// How many of \p seen say \p what.
long count(const std::vector<std::string>& seen, const std::string& what) {
    return std::count_if(seen.begin(), seen.end(), [&](const std::string& line) {
        return line.find(what) != std::string::npos;
    });
}

HttpLimits limits() {
    HttpLimits limits;
    limits.connectTimeout = std::chrono::milliseconds{5000};
    limits.stallTimeout = std::chrono::milliseconds{5000};
    limits.totalTimeout = std::chrono::milliseconds{10000};
    return limits;
}

HttpResponse send(Partition* pool, const std::string& method, const std::string& url,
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
TEST(Partition, KeptConnectionsServeTheNextRequests) {
    NumberingServer server;
    Partition pool;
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
TEST(Partition, WhatFailedIsNotKept) {
    platform::Guard refusing;
    refusing.check = [](const platform::ConnectStep& step) { return !step.connected; };
    struct Row {
        const char* name;
        std::function<HttpResponse(Partition&, NumberingServer&)> first;
        std::string firstSeen; ///< what the server saw of it
    };
    const Row rows[] = {
        {"over the cap",
         [](Partition& pool, NumberingServer& server) {
             HttpLimits capped = limits();
             capped.maxBodyBytes = 10;
             return send(&pool, "GET", server.url("/big"), capped);
         },
         "1 GET /big HTTP/1.1"},
        {"stalled",
         [](Partition& pool, NumberingServer& server) {
             HttpLimits short_ = limits();
             short_.stallTimeout = std::chrono::milliseconds{200};
             return send(&pool, "GET", server.url("/stall"), short_);
         },
         "1 GET /stall HTTP/1.1"},
        {"abandoned",
         [](Partition& pool, NumberingServer& server) {
             return send(&pool, "GET", server.url("/stall"), limits(), nullptr,
                         [] { return false; });
         },
         "1 GET /stall HTTP/1.1"},
        {"refused by the guard on a kept connection",
         [&refusing](Partition& pool, NumberingServer& server) {
             EXPECT_EQ(send(&pool, "GET", server.url("/ok")).body, "ok");
             return send(&pool, "GET", server.url("/ok"), limits(), &refusing);
         },
         "1 GET /ok HTTP/1.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NumberingServer server;
        Partition pool;
        const HttpResponse first = row.first(pool, server);
        EXPECT_TRUE(!first.complete || first.body.size() <= 10);
        EXPECT_EQ(send(&pool, "GET", server.url("/after")).body, "ok");
        EXPECT_EQ(server.seen(),
                  (std::vector<std::string>{row.firstSeen, "2 GET /after HTTP/1.1"}));
    }
}

// A kept connection the server closed meanwhile: a GET goes out again, on a
// new one. A POST never goes on a kept connection, so it is never sent twice.
TEST(Partition, OnlyWhatMayBeSentTwiceGoesOnAKeptConnection) {
    NumberingServer server;
    Partition pool;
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
TEST(Partition, AStalledAnswerHoldsNoOtherRequest) {
    NumberingServer server;
    Partition pool;
    EXPECT_EQ(send(&pool, "GET", server.url("/ok")).body, "ok"); // a kept connection
    std::atomic<bool> stalling{true};
    std::thread stalled([&] {
        send(&pool, "GET", server.url("/stall"), limits(), nullptr,
             [&] { return stalling.load(); });
    });
    ASSERT_TRUE(server.waitFor([](const auto& events) { return count(events, "/stall") == 1; }));
    EXPECT_EQ(send(&pool, "GET", server.url("/ok")).body, "ok"); // while the stall holds
    stalling = false;
    stalled.join();
    // Two connections in all: the kept one served one of them, and the other
    // went beside it, not behind it (which took which is libcurl's to choose).
    const std::vector<std::string> seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    const char stall = seen[1][0];
    const char beside = seen[2][0];
    EXPECT_EQ(seen[1].substr(1), " GET /stall HTTP/1.1");
    EXPECT_EQ(seen[2].substr(1), " GET /ok HTTP/1.1");
    EXPECT_NE(stall, beside);
    EXPECT_TRUE((stall == '1' && beside == '2') || (stall == '2' && beside == '1'));
}

// A kept connection that received bytes while idle is closed, never reused:
// the next request goes on a new connection and gets its own answer, not the
// bytes the server wrote unasked.
TEST(Partition, AConnectionThatSpokeWhileIdleIsNotReused) {
    NumberingServer server;
    Partition partition;
    EXPECT_EQ(send(&partition, "GET", server.url("/chatty")).body, "ok");
    ASSERT_TRUE(
        server.waitFor([](const auto& events) { return count(events, "wrote unasked") == 1; }));
    EXPECT_EQ(send(&partition, "GET", server.url("/ok")).body, "ok");
    EXPECT_EQ(send(&partition, "GET", server.url("/ok")).body, "ok");
    EXPECT_EQ(server.seen(),
              (std::vector<std::string>{"1 GET /chatty HTTP/1.1", "2 GET /ok HTTP/1.1",
                                        "2 GET /ok HTTP/1.1"}));
}

// Each partition has connections of its own; closing one closes its
// connections at once, idle or busy, and what it runs then or later fails.
TEST(Partition, PartitionsShareNothingAndCloseAtOnce) {
    NumberingServer server;
    NumberingServer other;
    auto first = std::make_unique<Partition>();
    Partition second;
    EXPECT_EQ(send(first.get(), "GET", server.url("/ok")).body, "ok");
    EXPECT_EQ(send(&second, "GET", server.url("/ok")).body, "ok");
    EXPECT_EQ(send(first.get(), "GET", server.url("/ok")).body, "ok");
    EXPECT_EQ(server.seen(), (std::vector<std::string>{"1 GET /ok HTTP/1.1", "2 GET /ok HTTP/1.1",
                                                       "1 GET /ok HTTP/1.1"}));
    std::atomic<bool> stalling{true};
    auto stalled = std::async(std::launch::async, [&] {
        return send(first.get(), "GET", other.url("/stall"), limits(), nullptr,
                    [&] { return stalling.load(); });
    });
    ASSERT_TRUE(other.waitFor([](const auto& events) { return count(events, "/stall") == 1; }));
    first->close(); // its connection to server idle, the one to other stalled
    EXPECT_TRUE(server.waitFor([](const auto& events) { return count(events, "1 closed") == 1; }));
    EXPECT_TRUE(other.waitFor([](const auto& events) { return count(events, "1 closed") == 1; }));
    EXPECT_FALSE(stalled.get().complete);
    EXPECT_FALSE(send(first.get(), "GET", server.url("/ok")).complete);
    EXPECT_EQ(server.seen().size(), 3u); // nothing went out after the close
    EXPECT_EQ(send(&second, "GET", server.url("/ok")).body, "ok");
    EXPECT_EQ(server.seen().back(), "2 GET /ok HTTP/1.1");
    stalling = false;
}

// An origin whose answers hang holds its own requests (six at once, as
// Chromium's sockets per host; the seventh waits its turn) and no other
// origin's.
TEST(Partition, AnOriginThatHangsHoldsNoOther) {
    NumberingServer slow;
    NumberingServer other;
    Partition partition;
    std::atomic<bool> stalling{true};
    std::vector<std::future<HttpResponse>> hanging;
    for (int i = 0; i < Partition::kPerOrigin + 1; ++i)
        hanging.push_back(std::async(std::launch::async, [&] {
            return send(&partition, "GET", slow.url("/stall"), limits(), nullptr,
                        [&] { return stalling.load(); });
        }));
    ASSERT_TRUE(slow.waitFor(
        [](const auto& events) { return count(events, "/stall") == Partition::kPerOrigin; }));
    EXPECT_EQ(send(&partition, "GET", other.url("/ok")).body, "ok"); // while all six hang
    EXPECT_EQ(count(slow.seen(), "/stall"), Partition::kPerOrigin);  // the seventh waits
    stalling = false;
    for (auto& request : hanging)
        EXPECT_FALSE(request.get().complete);
}

// A body streams out as its reader gives it, a piece at a time with pauses
// between (the transfer waits for the next piece), and all of it arrives.
TEST(Partition, ABodyStreamsOutAsItComes) {
    NumberingServer server;
    Partition partition;
    constexpr std::size_t kBody = std::size_t{3} << 20;
    std::size_t given = 0;
    int calls = 0;
    platform::BodyStream body{
        kBody, [&](std::string& into, std::size_t max) {
            if (++calls % 3 == 0) return true; // nothing this moment
            const std::size_t n = std::min({max, kBody - given, std::size_t{40000}});
            into.append(n, 'u');
            given += n;
            return true;
        }};
    HttpRequest request{"POST", server.url("/upload"), {}, {}};
    request.bodyStream = body;
    std::string answer;
    HttpReceiver keep;
    keep.body = [&answer](std::string_view piece) {
        answer.append(piece);
        return true;
    };
    EXPECT_TRUE(httpExchange(request, limits(), {}, nullptr, keep, &partition).complete);
    EXPECT_EQ(answer, std::to_string(kBody));
    // A reader that fails abandons the request.
    request.bodyStream =
        platform::BodyStream{kBody, [](std::string&, std::size_t) { return false; }};
    EXPECT_FALSE(httpExchange(request, limits(), {}, nullptr, keep, &partition).complete);
}

// A lookup that never answers (this test's own resolver, below, hangs for any
// name under hang.test until released).
std::atomic<int> hangingLookups{0};
std::atomic<bool> lookupsReleased{false};

// A request whose lookup hangs ends at once when it is abandoned, and so does
// a partition closed under it: nothing waits for the resolver.
TEST(Partition, NothingWaitsForAName) {
    const auto bound = std::chrono::seconds{2}; // the lookup never ends by itself
    const auto lookupsBefore = hangingLookups.load();
    std::atomic<bool> asked{true};
    Partition partition;
    auto abandoned = std::async(std::launch::async, [&] {
        return send(&partition, "GET", "http://never.hang.test/", limits(), nullptr,
                    [&] { return asked.load(); });
    });
    auto closedUnder = std::async(std::launch::async, [&] {
        Partition doomed;
        auto request = std::async(std::launch::async,
                                  [&] { return send(&doomed, "GET", "http://again.hang.test/"); });
        while (hangingLookups.load() < lookupsBefore + 2)
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        doomed.close();
        return request.get();
    });
    for (int i = 0; i < 2000 && hangingLookups.load() < lookupsBefore + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    ASSERT_EQ(hangingLookups.load(), lookupsBefore + 2);
    asked = false;
    const bool abandonedInTime = abandoned.wait_for(bound) == std::future_status::ready;
    const bool closedInTime = closedUnder.wait_for(bound) == std::future_status::ready;
    lookupsReleased = true; // so that a failed run still ends
    EXPECT_TRUE(abandonedInTime);
    EXPECT_TRUE(closedInTime);
    EXPECT_FALSE(abandoned.get().complete);
    EXPECT_FALSE(closedUnder.get().complete);
}

} // namespace

// The test's resolver: the system's, but a name under hang.test is never
// answered until the test releases it. (Exported from the test program, it
// stands before the C library's for libcurl's resolver thread.)
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && std::string_view(node).ends_with(".hang.test")) {
        ++hangingLookups;
        while (!lookupsReleased)
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        return EAI_NONAME;
    }
    return real(node, service, hints, result);
}
