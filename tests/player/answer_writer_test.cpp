// The bytes the gateway writes to the engine, framed as HTTP/1.1 frames them,
// by a table, to a byte sink: no socket. A frame that tells of an end that did
// not come, or a body a status has none of, would desynchronise the
// connection the engine reuses.

#include "player/answer_writer.h"
#include "player/forwarding.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using player::Answer;
using player::AnswerWriter;
using player::Asker;

// One call on the writer.
struct Call {
    // The kind alone picks which writer method the loop below calls; each call reads only the
    // field its kind names, so the other fields keep their defaults.
    enum Kind { Whole, Begin, Piece, End } kind;
    Answer answer;     // Whole, Begin
    std::string bytes; // Piece
    // Passed to end(): false says the body stopped before it was done, so a chunked answer gets no
    // last chunk and the writer no longer reports the connection as reusable.
    bool whole = true; // End
};

// Each builder fills only the field its kind reads; the End flag is left true, where it is never
// looked at.
Call whole(Answer a) {
    return {Call::Whole, std::move(a), {}, true};
}
Call begin(Answer a) {
    return {Call::Begin, std::move(a), {}, true};
}
Call piece(std::string bytes) {
    return {Call::Piece, {}, std::move(bytes), true};
}
// end(false) stands for a body cut short; as the "chunks cut short" case shows, nothing closing is
// written for it and ok() turns false.
Call end(bool whole = true) {
    return {Call::End, {}, {}, whole};
}

// Fields in the aggregate order of Answer. An empty length means no length is known, so a streamed
// answer goes out in chunks, or, for an asker without chunks, unframed until the connection ends.
Answer answer(int status, platform::HeaderList headers = {}, std::string body = {},
              bool headOnly = false, std::optional<std::uint64_t> length = {}) {
    return {status, std::move(headers), std::move(body), headOnly, length};
}
// A known length with no body held, for a HEAD's answer or for a begin() whose body arrives later
// in pieces.
Answer sized(int status, std::uint64_t length, bool headOnly = false) {
    return answer(status, {}, {}, headOnly, length);
}

// The default asker: the cases framed with it show a kept connection and chunks allowed.
constexpr Asker kKeepAlive{};
// Every answer to this asker says Connection: close, and ok() is false once it is written, however
// well framed.
constexpr Asker kClose{.keepAlive = false};
// No chunks: a body of known length still keeps the connection, but one of unknown length can only
// end by closing it.
constexpr Asker kHttp10{.keepAlive = true, .chunks = false};
// A tunnel request: a 200 becomes its status line and blank line alone, while a refusal is framed
// like any other answer.
constexpr Asker kConnect{.keepAlive = true, .chunks = true, .connect = true};

TEST(AnswerWriter, FramesEachAnswerAsHttpDoes) {
    // Every case's head ends in one of these two lines, except a tunnel's 200.
    const std::string alive = "Connection: keep-alive\r\n\r\n";
    const std::string closing = "Connection: close\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<Call> calls;
        // Compared byte for byte with everything the sink received, across all writes.
        std::string bytes; // what the engine receives
        // False wherever the bytes sent cannot mark a clean end, such as a 204 that brings a body,
        // a body longer or shorter than its length, a missing last chunk, or an asker that closes.
        bool ok;           // whether the connection may carry another answer
        Asker asker = kKeepAlive;
    } cases[] = {
        {"whole, with its length",
         {whole(answer(200, {{"X-A", "1"}}, "hi"))},
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n" + alive + "hi",
         true},
        {"whole, a length of its own is the writer's",
         {whole(answer(200, {{"Content-Length", "99"}}, "hi", false, 99))},
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + alive + "hi",
         true},
        {"framing headers of the answer's own go no further",
         {whole(answer(200,
                       {{"Connection", "Upgrade"},
                        {"Keep-Alive", "timeout=5"},
                        {"Proxy-Connection", "close"},
                        {"Transfer-Encoding", "gzip"}},
                       "hi"))},
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + alive + "hi",
         true},
        {"a HEAD's, the length it knows and no body",
         {whole(sized(200, 10, true))},
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + alive,
         true},
        {"a HEAD's of a body held: that body's length, and no body",
         {whole(answer(200, {}, "held", true))},
         "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n" + alive,
         true},
        {"a HEAD's of no length known: none, whatever its headers say",
         {whole(answer(200, {{"Content-Length", "99"}}, "", true))},
         "HTTP/1.1 200 OK\r\n" + alive,
         true},
        {"a 204 has no body and no length",
         {whole(answer(204, {{"Content-Length", "1"}}, "x", false, 1))},
         "HTTP/1.1 204 No Content\r\n" + alive,
         true},
        {"a 304 keeps the length it knows, and no body",
         {whole(answer(304, {}, "hello", false, 5))},
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n" + alive,
         true},
        {"streamed with its length",
         {begin(sized(200, 5)), piece("hel"), piece("lo"), end()},
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + alive + "hello",
         true},
        {"streamed in chunks",
         {begin(answer(200)), piece("ab"), piece(""), piece("c"), end()},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + alive +
             "2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
         true},
        {"a Content-Length header is no length: chunks",
         {begin(answer(200, {{"Content-Length", "5"}})), piece("ab"), end()},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + alive + "2\r\nab\r\n0\r\n\r\n",
         true},
        {"a server's own chunking is not passed on",
         {begin(answer(200, {{"Transfer-Encoding", "chunked"}})), piece("ab"), end()},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + alive + "2\r\nab\r\n0\r\n\r\n",
         true},
        {"a streamed 204: no length, no chunks, no end",
         {begin(answer(204)), end()},
         "HTTP/1.1 204 No Content\r\n" + alive,
         true},
        {"a streamed 204 that brings a body",
         {begin(answer(204)), piece("x"), end()},
         "HTTP/1.1 204 No Content\r\n" + alive,
         false},
        {"more than its length",
         {begin(sized(200, 2)), piece("abc"), end()},
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + alive,
         false},
        {"less than its length",
         {begin(sized(200, 5)), piece("ab"), end()},
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + alive + "ab",
         false},
        {"chunks cut short: no last chunk",
         {begin(answer(200)), piece("ab"), end(false)},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + alive + "2\r\nab\r\n",
         false},
        {"a connection that ends after it says so, and is not kept",
         {whole(answer(200, {}, "hi"))},
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + closing + "hi",
         false,
         kClose},
        {"a connection that ends after it, streamed",
         {begin(answer(200)), piece("ab"), end()},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + closing + "2\r\nab\r\n0\r\n\r\n",
         false,
         kClose},
        {"HTTP/1.0, a length known: kept",
         {begin(sized(200, 2)), piece("ab"), end()},
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + alive + "ab",
         true,
         kHttp10},
        {"HTTP/1.0, no length known: no chunks, the body ends with the connection",
         {begin(answer(200)), piece("ab"), piece("c"), end()},
         "HTTP/1.1 200 OK\r\n" + closing + "abc",
         false,
         kHttp10},
        {"a tunnel's 200: its line and headers alone",
         {whole(answer(200, {{"Content-Length", "5"}}, "hello"))},
         "HTTP/1.1 200 OK\r\n\r\n",
         true,
         kConnect},
        {"a tunnel refused: as any answer",
         {whole(answer(407, {{"Proxy-Authenticate", "Basic"}}, "x"))},
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
         "Content-Length: 1\r\n" +
             closing + "x",
         false,
         {.keepAlive = false, .chunks = true, .connect = true}},
    };
    // Each case gets a fresh writer, so no state carries from one case into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sent;
        std::vector<std::string> writes;
        // The sink keeps both the joined bytes and each write on its own, so the check below can
        // tell which write a piece travelled in; returning true means the connection still stands.
        AnswerWriter writer(
            [&](std::string_view bytes) {
                sent += bytes;
                writes.emplace_back(bytes);
                return true;
            },
            c.asker);
        // Calls are replayed in table order; the writer's framing depends on that order, with
        // begin before pieces and end last.
        for (const Call& call : c.calls) {
            switch (call.kind) {
            case Call::Whole:
                writer.whole(call.answer);
                break;
            case Call::Begin:
                writer.begin(call.answer);
                break;
            case Call::Piece:
                writer.piece(call.bytes);
                break;
            case Call::End:
                writer.end(call.whole);
                break;
            }
        }
        // Bytes that break the framing never reach the sink: in "more than its length", "abc"
        // against a length of 2 sends none of it.
        EXPECT_EQ(sent, c.bytes);
        EXPECT_EQ(writer.ok(), c.ok);
        // A streamed answer's head leaves with its first piece: no write
        // holds a head alone where a piece came after it.
        const auto firstPiece = std::find_if(c.calls.begin(), c.calls.end(), [](const Call& call) {
            return call.kind == Call::Piece && !call.bytes.empty();
        });
        // Only healthy streamed answers that carry data are checked; where a piece is refused, as
        // in the 204 case, there is no first piece on the wire to look for.
        if (c.calls.front().kind == Call::Begin && firstPiece != c.calls.end() && c.ok) {
            // The first write must hold the piece's bytes, so the head was held back and went out
            // together with that piece.
            EXPECT_NE(writes.front().find(firstPiece->bytes), std::string::npos) << writes.front();
        }
    }
}

// An upstream answer's head as the engine gets it: what the server said of its
// length holds only where the body comes as it is.
TEST(AnswerWriter, FramesUpstreamAnswersByWhatTheirServerSaid) {
    // Every head here asks for keep-alive, since all cases use kKeepAlive.
    const std::string alive = "Connection: keep-alive\r\n\r\n";
    struct Case {
        const char* name;
        // The headers as the server sent them, in order; the second of two lengths is ignored.
        platform::HeaderList upstream;
        // True for a HEAD, where no body follows and the stated length only describes one.
        bool headOnly;
        // Only the head is compared, since no body is written in these cases.
        std::string bytes; // of the head
    } cases[] = {
        {"a HEAD's length",
         {{"Content-Length", "1234"}},
         true,
         "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n" + alive},
        {"a HEAD's of a gzip body: neither its length nor its encoding",
         {{"Content-Encoding", "gzip"}, {"Content-Length", "99"}},
         true,
         "HTTP/1.1 200 OK\r\n" + alive},
        {"a HEAD's of an identity body: its length",
         {{"Content-Encoding", "identity"}, {"Content-Length", "7"}},
         true,
         "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n" + alive},
        {"a HEAD's length that is no number: none",
         {{"Content-Length", "7x"}},
         true,
         "HTTP/1.1 200 OK\r\n" + alive},
        {"a stream's length",
         {{"Content-Length", "3"}},
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + alive},
        {"a gzip stream, decoded on its way: chunks",
         {{"Content-Encoding", "gzip"}, {"Content-Length", "3"}},
         false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + alive},
        {"two lengths: the first",
         {{"Content-Length", "3"}, {"Content-Length", "4"}},
         false,
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + alive},
        {"the server's chunks are not passed on",
         {{"Transfer-Encoding", "chunked"}},
         false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + alive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // answerHead turns the server's status and headers into the answer head the engine will
        // get; its third and fifth arguments stay fixed across all cases.
        const Answer head = player::answerHead(200, c.upstream, false, c.headOnly, "http://own");
        // A HEAD is framed as whole, any other answer as streamed. A gzip body is decoded on its
        // way, so its stated length no longer holds and it goes chunked, and a HEAD's answer then
        // names no length at all.
        EXPECT_EQ(player::frameAnswer(head, !c.headOnly, kKeepAlive).head, c.bytes);
    }
}

// A connection that is gone takes nothing more, and says so.
TEST(AnswerWriter, AGoneConnectionEndsTheAnswer) {
    // Counts the sink's calls, which all fail.
    int writes = 0;
    AnswerWriter writer(
        [&writes](std::string_view) {
            ++writes;
            return false;
        },
        kClose);
    // begin() writes nothing yet, so it cannot notice the loss; the head waits for the first
    // piece.
    writer.begin(answer(200)); // its head leaves with the first piece
    // The head and "ab" leave in one write, the only one the sink sees; it fails, and the piece
    // reports false.
    EXPECT_FALSE(writer.piece("ab"));
    // Nothing more is written after the failure, not even a last chunk, so the count stays at one.
    EXPECT_FALSE(writer.end(true));
    EXPECT_FALSE(writer.ok());
    EXPECT_EQ(writes, 1);
}

} // namespace
