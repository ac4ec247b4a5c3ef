// Reading request heads as the gateway gets them from the web engine.

#include "player/http_head.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using player::BadRequest;
using player::NeedMore;
using player::readRequestHead;
using player::RequestHead;

TEST(RequestHead, ReadsMethodTargetHeadersAndBodyLength) {
    const std::string bytes = "\r\nPOST http://a.example/v.txt?x=1 HTTP/1.1\r\n"
                              "Host: a.example\r\nContent-Type:  text/plain \r\n"
                              "Content-Length: 5\nX-Empty:\r\n\r\nhello";
    const auto result = readRequestHead(bytes);
    ASSERT_TRUE(std::holds_alternative<RequestHead>(result));
    const RequestHead& head = std::get<RequestHead>(result);
    EXPECT_EQ(head.request.method, "POST");
    EXPECT_EQ(head.request.target, "http://a.example/v.txt?x=1");
    EXPECT_EQ(head.request.headers, (player::HeaderList{{"Host", "a.example"},
                                                        {"Content-Type", "text/plain"},
                                                        {"Content-Length", "5"},
                                                        {"X-Empty", ""}}));
    EXPECT_EQ(head.bodyBytes, 5u);
    EXPECT_EQ(bytes.substr(head.headBytes), "hello");
}

TEST(RequestHead, IncompleteHeadsAskForMore) {
    for (const std::string bytes :
         {"", "GET http://a/ HTTP/1.1", "GET http://a/ HTTP/1.1\r\nHost: a\r\n",
          "CONNECT a.example:443 HTTP/1.1\r\n"}) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(std::holds_alternative<NeedMore>(readRequestHead(bytes)));
    }
}

TEST(RequestHead, RefusesWhatItDoesNotServe) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    const std::string end = "\r\n\r\n";
    const Case cases[] = {
        {"no version", "GET http://a/" + end, 400},
        {"HTTP/2 line", "GET http://a/ HTTP/2.0" + end, 400},
        {"space in target", "GET http://a/ b HTTP/1.1" + end, 400},
        {"method not a token", "G(T http://a/ HTTP/1.1" + end, 400},
        {"header without colon", "GET http://a/ HTTP/1.1\r\nHost a" + end, 400},
        {"folded header", "GET http://a/ HTTP/1.1\r\nX: a\r\n b" + end, 400},
        {"control byte in a value", "GET http://a/ HTTP/1.1\r\nX: a\x01" + end, 400},
        {"space before colon", "GET http://a/ HTTP/1.1\r\nX : a" + end, 400},
        {"length not a number", "POST http://a/ HTTP/1.1\r\nContent-Length: 1x" + end, 400},
        {"two lengths", "POST http://a/ HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2" + end,
         400},
        {"body in chunks", "POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked" + end, 501},
        {"body over the cap",
         "POST http://a/ HTTP/1.1\r\nContent-Length: " +
             std::to_string(player::kMaxRequestBodyBytes + 1) + end,
         413},
        {"head over the cap", "GET http://a/" + std::string(player::kMaxHeadBytes, 'a'), 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = readRequestHead(c.bytes);
        ASSERT_TRUE(std::holds_alternative<BadRequest>(result));
        EXPECT_EQ(std::get<BadRequest>(result).status, c.status);
    }
}

} // namespace
