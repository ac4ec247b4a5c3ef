/*
 * Drives httpGet against a LocalServer that stands in for every host through ProxyThrough. It
 * checks that each kind of failure gives an empty string: an error status, a redirect to a file or
 * in a loop, a closed port or proxy, a stall, and an abandoned wait. It also checks that
 * compressed bodies come back decoded, redirects are followed and bodies are cut at maxBodyBytes.
 * Each test installs one handler for any GET and only then declares the proxy, so the proxy goes
 * out of scope before the server.
 */
#include "platform/http/http_get.h"
#include "tests/support/local_server.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using platform::httpGet;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::LocalServer;
using testsupport::ProxyThrough;
using testsupport::shortLimits;

TEST(HttpGet, AcceptsAndDecodesCompressedBodies) {
    LocalServer server;
    const std::string body(100'000, 'x');
    server.onAnyGet([&](const httplib::Request& req, httplib::Response& res) {
        // Recording the request is what lets lastHeaders, read after httpGet returns, show the
        // headers the client sent.
        server.record(req);
        res.set_content(body, "text/html"); // the server compresses it when asked
    });
    const ProxyThrough proxy(server);
    EXPECT_EQ(httpGet("http://example.test/", shortLimits()), body);
    const auto headers = server.lastHeaders();
    // ASSERT rather than EXPECT, so a missing header stops the test before find's end iterator is
    // dereferenced below.
    ASSERT_NE(headers.find("Accept-Encoding"), headers.end());
    EXPECT_THAT(headers.find("Accept-Encoding")->second, HasSubstr("gzip"));
}

TEST(HttpGet, FailuresGiveTheEmptyResult) {
    LocalServer server;
    // The handler copies the pointer, so the counter lives as long as either the test or the
    // handler, and is atomic because server threads bump it.
    const auto loops = std::make_shared<std::atomic<int>>(0); // the server's threads count
    server.onAnyGet([loops](const httplib::Request& req, httplib::Response& res) {
        // Targets are matched as substrings because, through the proxy, a target is the whole
        // absolute URL, as FollowsRedirects shows.
        if (req.target.find("/missing") != std::string::npos) {
            res.status = 404;
            // The error bodies are not empty, so IsEmpty below shows the body of a 404 or 500 is
            // dropped rather than that nothing arrived.
            res.set_content("not here http://a/ad.swf", "text/html");
        } else if (req.target.find("/error") != std::string::npos) {
            res.status = 500;
            res.set_content("http://a/err.swf", "text/html");
        } else if (req.target.find("/to-file") != std::string::npos) {
            // A redirect to a file: URL must not be followed; the direct file: request at the end
            // checks the same for a first address.
            res.set_redirect("file:///etc/passwd");
        } else if (req.target.find("/loop") != std::string::npos) {
            ++*loops;
            res.set_redirect("http://example.test/loop");
        }
    });
    const ProxyThrough proxy(server);
    EXPECT_THAT(httpGet("http://example.test/missing", shortLimits()), IsEmpty());
    EXPECT_THAT(httpGet("http://example.test/error", shortLimits()), IsEmpty());
    EXPECT_THAT(httpGet("http://example.test/to-file", shortLimits()), IsEmpty());
    EXPECT_THAT(httpGet("http://example.test/loop", shortLimits()), IsEmpty());
    EXPECT_EQ(*loops, 6); // the address and five redirects, no more: ended by count, not time
    EXPECT_THAT(httpGet("file:///etc/passwd", shortLimits()), IsEmpty());
    EXPECT_THAT(httpGet("", shortLimits()), IsEmpty());
}

TEST(HttpGet, UnreachableServerGivesTheEmptyResult) {
    int closedPort = 0;
    {
        // Letting the server end frees its port, so a connection to it is refused rather than left
        // waiting.
        LocalServer gone; // a port that was just free and is closed again
        closedPort = gone.port();
    }
    // With http_proxy empty the loopback request goes direct to the closed port; the next line
    // then sends a proxied name to that same dead port.
    const testsupport::ScopedEnv proxy("http_proxy", "");
    EXPECT_THAT(httpGet(testsupport::loopbackOrigin(closedPort) + "/", shortLimits()), IsEmpty());
    const testsupport::ScopedEnv deadProxy("http_proxy", testsupport::loopbackOrigin(closedPort));
    EXPECT_THAT(httpGet("http://example.test/12345", shortLimits()), IsEmpty());
}

TEST(HttpGet, FollowsRedirects) {
    LocalServer server;
    server.onAnyGet([](const httplib::Request& req, httplib::Response& res) {
        if (req.target.find("/old") != std::string::npos)
            res.set_redirect("http://elsewhere.test/new");
        else
            res.set_content("moved here: " + req.target, "text/html");
    });
    const ProxyThrough proxy(server);
    // The handler echoes req.target, so the body proves the final request asked for the absolute
    // elsewhere.test URL.
    EXPECT_EQ(httpGet("http://example.test/old", shortLimits()),
              "moved here: http://elsewhere.test/new");
}

TEST(HttpGet, StalledServerTimesOut) {
    std::atomic<bool> answered{false}; // outlives the server, whose handler writes it
    LocalServer server;
    server.onAnyGet([&](const httplib::Request&, httplib::Response& res) {
        // The handler blocks here, so httpGet can only return by a timeout in shortLimits;
        // answered turns true only if the server was released first.
        server.holdUntilReleased();
        answered = true;
        res.set_content("too late http://a/1.swf", "text/html");
    });
    const ProxyThrough proxy(server);
    EXPECT_THAT(httpGet("http://example.test/", shortLimits()), IsEmpty());
    EXPECT_FALSE(answered) << "the request ended only because the server answered";
}

TEST(HttpGet, BodyOverTheCapIsCut) {
    LocalServer server;
    std::string body;
    // The body is the digits 0 to 9 repeated, 10,000 bytes, so a prefix mismatch shows up: byte
    // 1234 of a 1234-byte cut is index 1233, the digit 3.
    for (int i = 0; i < 10'000; ++i)
        body += std::to_string(i % 10);
    server.onAnyGet([&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html");
    });
    const ProxyThrough proxy(server);
    auto limits = shortLimits();
    limits.maxBodyBytes = 1234;
    EXPECT_EQ(httpGet("http://example.test/", limits), body.substr(0, 1234));
    // A cap exactly equal to the body size cuts nothing.
    limits.maxBodyBytes = body.size();
    EXPECT_EQ(httpGet("http://example.test/", limits), body);
}

TEST(HttpGet, WaitCallbackRunsAndCanAbandonTheRequest) {
    LocalServer server;
    server.onAnyGet([&](const httplib::Request&, httplib::Response& res) {
        server.holdUntilReleased();
        res.set_content("late", "text/html");
    });
    const ProxyThrough proxy(server);
    auto limits = shortLimits();
    // The stall limit is raised to 30 s, so the end must come from the callback, not the stall
    // timer.
    limits.stallTimeout = std::chrono::seconds{30};
    int calls = 0;
    // The callback returns true on calls 1 and 2 and false on call 3, where ++calls reaches 3;
    // calls equal to 3 also shows it runs no more once it has said stop.
    EXPECT_THAT(httpGet("http://example.test/", limits, [&] { return ++calls < 3; }), IsEmpty());
    EXPECT_EQ(calls, 3);
}

} // namespace
