// A gateway connection as HTTP/1.1 has it, without a socket: what the client
// sends goes in, in pieces of every size, and what the connection does with it
// comes out as a transcript, a line a step. A client here sends each of its
// sends once the connection has read all of the one before (an answer's wait).

#include "player/http1_server.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using player::Http1Server;
using Next = Http1Server::Next;
using Clock = Http1Server::Clock;
using namespace std::chrono_literals;

const Clock::time_point t0{};

// Turns the asker's three flags into a suffix for a transcript line. For example, keepAlive true,
// chunks false and no connect give " keep=1 chunks=0".
std::string asked(const player::Asker& asker) {
    return std::string(" keep=") + (asker.keepAlive ? "1" : "0") +
           " chunks=" + (asker.chunks ? "1" : "0") + (asker.connect ? " connect" : "");
}

// What a connection does with \p sends, each fed in pieces of \p piece bytes
// (0: whole). A target holding "refuse" is refused on its head, a CONNECT
// tunnelled, anything else admitted and answered.
std::vector<std::string> transcript(const std::vector<std::string>& sends, std::size_t piece) {
    // Every step happens at t0, so no deadline passes while a transcript runs. Timing is tested
    // separately, in EachWaitHasItsDeadline.
    Http1Server connection(t0);
    std::vector<std::string> out;
    // The index of the send being fed, and how many of its bytes the connection has been given so
    // far.
    std::size_t send = 0;
    std::size_t fed = 0;
    // The client's next piece, once the connection has read all of the one before.
    const auto feed = [&] {
        // Moves on to the next send only once the current one is fed in full. With sends {"ab",
        // "c"} and pieces of 1, it feeds "a" and "b", and only then, with fed at 2, moves to "c".
        // An empty send is stepped over the same way.
        if (send < sends.size() && fed == sends[send].size()) {
            ++send;
            fed = 0;
        }
        // False once every send has gone in: the client has nothing more to say, and the caller
        // records "waits".
        if (send == sends.size()) return false;
        const std::string& bytes = sends[send];
        // Piece 0 feeds the rest of the send at once. Otherwise the last piece may be short: "abc"
        // in pieces of 2 goes in as "ab", then "c".
        const std::size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - fed);
        connection.received(std::string_view(bytes).substr(fed, n), t0);
        fed += n;
        return true;
    };
    // The cap ends a connection that keeps asking for something other than Read with nothing left
    // to feed, or Refuse, or Close. Its "runs on" line then fails the comparison with the row's
    // steps.
    for (int step = 0; step < 1000; ++step) {
        switch (connection.next(t0)) {
        case Next::Read:
            if (!feed()) {
                out.emplace_back("waits");
                return out;
            }
            break;
        // The head is read, and this step decides it. A target with "refuse" is refused even when
        // its method is CONNECT, because that check comes first.
        case Next::Route: {
            const player::Request& request = connection.request();
            out.push_back("route " + request.method + " " + request.target);
            if (request.target.find("refuse") != std::string::npos)
                connection.refuse(player::plainAnswer(407, ""));
            else if (request.method == "CONNECT")
                connection.tunnel();
            else
                connection.admit(t0);
            break;
        }
        case Next::Answer: {
            // Its body, taken as it comes: each byte once, none of the next request's.
            std::string body;
            // Takes whatever body the connection holds, then feeds more only while bodyLeft() is
            // not 0. If the client has no more to send, the transcript ends at "waits", as the row
            // with 2 of 5 body bytes shows.
            for (;;) {
                const std::size_t before = connection.held();
                const std::string taken = connection.takeBody(SIZE_MAX);
                // held() must drop by exactly what was taken, so no byte is handed out twice.
                EXPECT_EQ(connection.held(), before - taken.size());
                body += taken;
                if (connection.bodyLeft() == 0) break;
                if (!feed()) {
                    out.emplace_back("waits");
                    return out;
                }
            }
            const player::Request& request = connection.request();
            out.push_back("answer " + request.method + " " + request.target + " [" + body + "]" +
                          asked(connection.asker()));
            // Reports the answer as given whole. The connection then goes on to Close for keep=0,
            // or else to the next request's head.
            connection.answered(true, t0);
            break;
        }
        case Next::Tunnel:
            out.push_back("tunnel" + asked(connection.asker()));
            // After tunnelOpen, bytes the client sends are read as requests of their own, as in
            // "GET /x" in the CONNECT row.
            connection.tunnelOpen(t0);
            break;
        // A refusal ends the transcript, so nothing after it is read.
        case Next::Refuse:
            out.push_back("refuse " + std::to_string(connection.refusal().status) +
                          asked(connection.asker()));
            return out;
        case Next::Close:
            out.emplace_back("close");
            return out;
        }
    }
    out.emplace_back("runs on");
    return out;
}

TEST(Http1Server, ReadsRequestsAndDecidesTheirConnections) {
    const std::string get = "GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n";
    struct Row {
        const char* name;
        std::vector<std::string> sends;
        std::vector<std::string> steps;
        bool wholeOnly = false; // its steps depend on what arrives in one read
    } rows[] = {
        {"HTTP/1.1: the connection is kept",
         {get},
         {"route GET http://a/", "answer GET http://a/ [] keep=1 chunks=1", "waits"}},
        {"HTTP/1.1 with Connection: close: it ends after the answer",
         {"GET http://a/ HTTP/1.1\r\nConnection: close\r\n\r\n"},
         {"route GET http://a/", "answer GET http://a/ [] keep=0 chunks=1", "close"}},
        {"close among the Connection options",
         {"GET http://a/ HTTP/1.1\r\nConnection: TE,\t CLOSE \r\n\r\n"},
         {"route GET http://a/", "answer GET http://a/ [] keep=0 chunks=1", "close"}},
        {"Proxy-Connection: close",
         {"GET http://a/ HTTP/1.1\r\nProxy-Connection: close\r\n\r\n"},
         {"route GET http://a/", "answer GET http://a/ [] keep=0 chunks=1", "close"}},
        {"an option that only holds close is not close",
         {"GET http://a/ HTTP/1.1\r\nConnection: closed\r\n\r\n"},
         {"route GET http://a/", "answer GET http://a/ [] keep=1 chunks=1", "waits"}},
        {"HTTP/1.0: no chunks, and it ends",
         {"GET http://a/ HTTP/1.0\r\n\r\n"},
         {"route GET http://a/", "answer GET http://a/ [] keep=0 chunks=0", "close"}},
        {"HTTP/1.0 asking for keep-alive: kept, no chunks",
         {"GET http://a/ HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", get},
         {"route GET http://a/", "answer GET http://a/ [] keep=1 chunks=0", "route GET http://a/",
          "answer GET http://a/ [] keep=1 chunks=1", "waits"}},
        {"two requests in one read: each in turn",
         {get + "GET http://b/ HTTP/1.1\r\n\r\n"},
         {"route GET http://a/", "answer GET http://a/ [] keep=1 chunks=1", "route GET http://b/",
          "answer GET http://b/ [] keep=1 chunks=1", "waits"}},
        {"a body of its length, then the next request",
         {"POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + get},
         {"route POST http://a/", "answer POST http://a/ [abc] keep=1 chunks=1",
          "route GET http://a/", "answer GET http://a/ [] keep=1 chunks=1", "waits"}},
        {"a body sent after its head",
         {"POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\n\r\n", "abc"},
         {"route POST http://a/", "answer POST http://a/ [abc] keep=1 chunks=1", "waits"}},
        {"no length: no body, what follows is the next request",
         {"POST http://a/ HTTP/1.1\r\n\r\n" + get},
         {"route POST http://a/", "answer POST http://a/ [] keep=1 chunks=1", "route GET http://a/",
          "answer GET http://a/ [] keep=1 chunks=1", "waits"}},
        {"a body not all there: its answer waits for the rest",
         {"POST http://a/ HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"},
         {"route POST http://a/", "waits"}},
        {"nothing after a request that ends its connection is read",
         {"GET http://a/ HTTP/1.1\r\nConnection: close\r\n\r\nGET http://b/ HTTP/1.1\r\n\r\n"},
         {"route GET http://a/", "answer GET http://a/ [] keep=0 chunks=1", "close"}},
        {"empty lines before a request line, and bare LFs",
         {"\r\n\nGET http://a/ HTTP/1.1\nHost: a\n\n"},
         {"route GET http://a/", "answer GET http://a/ [] keep=1 chunks=1", "waits"}},
        {"a CONNECT: its tunnel, and the requests inside it",
         {"CONNECT a:443 HTTP/1.1\r\nHost: a:443\r\n\r\n", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n"},
         {"route CONNECT a:443", "tunnel keep=1 chunks=1 connect", "route GET /x",
          "answer GET /x [] keep=1 chunks=1", "waits"}},
        {"a CONNECT with a body is refused",
         {"CONNECT a:443 HTTP/1.1\r\nContent-Length: 2\r\n\r\n"},
         {"route CONNECT a:443", "refuse 400 keep=0 chunks=1 connect"}},
        {"a CONNECT with bytes after it, before its answer, is refused",
         {"CONNECT a:443 HTTP/1.1\r\n\r\n\x16\x03\x01"},
         {"route CONNECT a:443", "refuse 400 keep=0 chunks=1 connect"},
         true},
        {"refused on its head: its body is not waited for",
         {"POST http://refuse/ HTTP/1.1\r\nContent-Length: 5\r\n\r\n"},
         {"route POST http://refuse/", "refuse 407 keep=0 chunks=1"}},
        {"a bad head is refused",
         {"GET http://a/ HTTP/1.1\r\nBad header\r\n\r\n"},
         {"refuse 400 keep=0 chunks=1"}},
        {"a body sent in chunks is refused",
         {"POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
         {"refuse 501 keep=0 chunks=1"}},
        {"a bad head after a good one: the good one answered first",
         {get + "GET\r\n\r\n"},
         {"route GET http://a/", "answer GET http://a/ [] keep=1 chunks=1",
          "refuse 400 keep=0 chunks=1"}},
    };
    // Each row is run whole, then in every piece size from 1 to one short of its longest send. A
    // piece that size or larger feeds each send whole, the same as piece 0; with a longest send of
    // 40 bytes, pieces 1 to 39 are tried.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(transcript(row.sends, 0), row.steps);
        // Such a row's steps hold only when its bytes come in one read, so it is not run in
        // pieces.
        if (row.wholeOnly) continue;
        std::size_t longest = 0;
        for (const std::string& send : row.sends)
            longest = std::max(longest, send.size());
        for (std::size_t piece = 1; piece < longest; ++piece)
            ASSERT_EQ(transcript(row.sends, piece), row.steps) << "in pieces of " << piece;
    }
}

// Feeds \p bytes to \p connection at t0 and admits its first request, to be answered.
void admitFirst(Http1Server& connection, std::string_view bytes) {
    // ASSERT_* in this helper returns only from the helper on failure. Its caller goes on and
    // fails at its own checks.
    connection.received(bytes, t0);
    ASSERT_EQ(connection.next(t0), Next::Route);
    connection.admit(t0);
    ASSERT_EQ(connection.next(t0), Next::Answer);
}

// A head has a deadline from its first byte, not an idle timer; between
// requests, and between a body's pieces, the connection may idle a while.
TEST(Http1Server, EachWaitHasItsDeadline) {
    {
        SCOPED_TRACE("a new connection's first head: from its start, however it trickles");
        Http1Server connection(t0);
        // A byte arrives each second for 4s, and the head stays incomplete. Each arrival leaves
        // the deadline where it was, at kHeadTime from t0.
        for (auto at = 0s; at < 5s; at += 1s) {
            connection.received("G", t0 + at);
            EXPECT_EQ(connection.next(t0 + at), Next::Read);
        }
        EXPECT_EQ(connection.deadline(), t0 + Http1Server::kHeadTime);
        // By 5s the head's time has run out, though bytes kept coming.
        EXPECT_EQ(connection.next(t0 + 5s), Next::Close);
    }
    {
        SCOPED_TRACE("after an answer: idle, then a head from its first byte");
        Http1Server connection(t0);
        admitFirst(connection, "GET http://a/ HTTP/1.1\r\n\r\n");
        // The answer is given at t1, 2s in. The 29s after it are idle time, still within the idle
        // limit.
        const auto t1 = t0 + 2s;
        connection.answered(true, t1);
        EXPECT_EQ(connection.next(t1 + 29s), Next::Read);
        connection.received("GET http://b/", t1 + 29s);
        // The head's time counts from its first byte at t1+29s, so it is still read 4s later and
        // closed 5s later. These are the same 4s and 5s as for the first head.
        EXPECT_EQ(connection.next(t1 + 33s), Next::Read);
        EXPECT_EQ(connection.next(t1 + 34s), Next::Close);
    }
    {
        SCOPED_TRACE("nothing after an answer");
        Http1Server connection(t0);
        admitFirst(connection, "GET http://a/ HTTP/1.1\r\n\r\n");
        connection.answered(true, t0);
        // With no further bytes, 29s after the answer still reads, and 30s closes.
        EXPECT_EQ(connection.next(t0 + 29s), Next::Read);
        EXPECT_EQ(connection.next(t0 + 30s), Next::Close);
    }
    {
        SCOPED_TRACE("a body: answered at once, each piece within the idle time of the last");
        Http1Server connection(t0);
        connection.received("POST http://a/ HTTP/1.1\r\nContent-Length: 3\r\n\r\n", t0);
        ASSERT_EQ(connection.next(t0), Next::Route);
        connection.admit(t0 + 1s);
        EXPECT_EQ(connection.next(t0 + 1s), Next::Answer);
        // The idle time of 30s counts from admit at 1s, giving 31s, not from the head's arrival at
        // 0s.
        EXPECT_EQ(connection.deadline(), t0 + 31s);
        connection.received("a", t0 + 20s);
        connection.received("b", t0 + 45s);
        // Each piece moves the deadline to 30s after it: the "b" at 45s gives 75s.
        EXPECT_EQ(connection.deadline(), t0 + 75s);
        // Only the 2 of 3 body bytes that came are taken; 1 is still owed.
        EXPECT_EQ(connection.takeBody(SIZE_MAX), "ab");
        EXPECT_EQ(connection.bodyLeft(), 1u);
        SCOPED_TRACE("its answer given before the rest came: the connection ends");
        // The answer is given with a byte of the body still unread. The connection closes rather
        // than reading that byte as the start of a next head.
        connection.answered(true, t0 + 46s);
        EXPECT_EQ(connection.next(t0 + 46s), Next::Close);
    }
    {
        SCOPED_TRACE("an answer cut short ends the connection, whatever follows");
        Http1Server connection(t0);
        admitFirst(connection, "GET http://a/ HTTP/1.1\r\n\r\nGET http://b/ HTTP/1.1\r\n\r\n");
        // An answer reported as cut short closes the connection, though the second request is
        // already held.
        connection.answered(false, t0);
        EXPECT_EQ(connection.next(t0), Next::Close);
    }
    {
        SCOPED_TRACE("a peer gone");
        Http1Server connection(t0);
        connection.received("GET http://a/", t0);
        // The peer's end closes the connection even with a head half read.
        connection.ended();
        EXPECT_EQ(connection.next(t0), Next::Close);
    }
}

} // namespace
