// Reading request heads as the gateway gets them from the web engine.

#include "player/http_head.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using player::BadRequest;
using player::NeedMore;
using player::readRequestHead;
using player::RequestHead;

// The leading CRLF is skipped, and a bare LF ends a line. Spaces around a value are trimmed, so "
// text/plain " reads as "text/plain", and an empty value is kept. headBytes falls just past the
// blank line, so what follows it, "hello", is the body.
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

// Where a head ends, found as its bytes arrive in pieces of every size: the
// end is found with the piece that completes the head and not before, and
// what is read then is what is read of the bytes whole.
TEST(RequestHead, ItsEndIsFoundWhateverPiecesItArrivesIn) {
    struct Row {
        const char* name;
        std::string bytes;
        std::size_t end = 0; ///< where the head is whole; 0: where readRequestHead() says
    };
    const std::string get = "GET http://a.example/ HTTP/1.1\r\nHost: a.example\r\n\r\n";
    // An end is given by hand where it must be counted by hand. 34 falls just past the blank line,
    // the lone CR inside "a\rb" ending no line. 7 falls past "GET\r\n\r\n".
    const Row rows[] = {
        {"CRLF", get},
        {"a body after it", "POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"},
        {"bare LFs", "GET http://a/ HTTP/1.1\nHost: a\n\nnext"},
        {"empty lines first", "\r\n\n\r\nGET http://a/ HTTP/1.0\r\n\r\n"},
        {"a second head after it", get + get},
        {"a CR alone is no line end", "GET http://a/ HTTP/1.1\r\nX: a\rb\r\n\r\n", 34},
        {"a bad request line", "GET\r\n\r\n", 7},
        {"never whole", "GET http://a/ HTTP/1.1\r\nHost: a\r\n", std::string::npos},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const player::HeadResult whole = readRequestHead(row.bytes);
        // Only the row that is never whole may read as NeedMore.
        ASSERT_EQ(row.end == std::string::npos, std::holds_alternative<NeedMore>(whole));
        // std::get throws unless the whole read is a RequestHead, so a row whose read isn't one
        // must give its end.
        const std::size_t headEnd = row.end != 0 ? row.end : std::get<RequestHead>(whole).headBytes;
        for (std::size_t piece = 1; piece <= row.bytes.size(); ++piece) {
            player::HeadEnd end;
            std::string arrived;
            std::size_t foundAt = std::string::npos;
            for (std::size_t at = 0; at < row.bytes.size() && foundAt == std::string::npos;
                 at += piece) {
                arrived += row.bytes.substr(at, piece);
                if (end.found(arrived)) foundAt = arrived.size();
            }
            // The end is found with the piece that reaches headEnd: headEnd rounded up to a whole
            // number of pieces, no further than the bytes go. For the CR row, headEnd 34 in pieces
            // of 10 gives 40, and the row's 34 bytes cap it at 34.
            const std::size_t expected =
                headEnd == std::string::npos
                    ? std::string::npos
                    : std::min(row.bytes.size(), (headEnd + piece - 1) / piece * piece);
            ASSERT_EQ(foundAt, expected) << "pieces of " << piece;
            // Each byte read once, in whatever pieces it came.
            ASSERT_LE(end.read(), arrived.size()) << "pieces of " << piece;
            if (foundAt != std::string::npos) {
                // The head read from what had arrived is of the same kind, head, refusal or
                // need-more, as the head read from all of the bytes.
                EXPECT_EQ(readRequestHead(arrived).index(), whole.index());
            }
        }
    }
    // As much as a head may be, without its end: found, to be refused.
    player::HeadEnd end;
    std::string line = "GET http://a/";
    EXPECT_FALSE(end.found(line));
    // A line of exactly kMaxHeadBytes with no line end counts as found, so it can be refused with
    // 431 rather than waited on.
    line.append(player::kMaxHeadBytes - line.size(), 'a');
    EXPECT_TRUE(end.found(line));
    EXPECT_EQ(std::get<BadRequest>(readRequestHead(line)).status, 431);
}

TEST(RequestHead, IncompleteHeadsAskForMore) {
    // Each input stops short of the blank line, the empty input and a CONNECT line with only its
    // own CRLF among them.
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
    // A malformed line or header gives 400, and a chunked body gives 501. A length one over
    // kMaxRequestBodyBytes gives 413, and a head past kMaxHeadBytes with no line end at all gives
    // 431.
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
