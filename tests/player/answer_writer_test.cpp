// The bytes the gateway writes to the engine, framed as HTTP/1.1 frames them,
// by a table, to a byte sink: no socket. A frame that tells of an end that did
// not come, or a body a status has none of, would desynchronise the
// connection the engine reuses.

#include "player/answer_writer.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using player::Answer;
using player::AnswerWriter;

// One call on the writer.
struct Call {
    enum Kind { Whole, Begin, Piece, End } kind;
    Answer answer;     // Whole, Begin
    std::string bytes; // Piece
    bool whole = true; // End
};

Call whole(Answer a) {
    return {Call::Whole, std::move(a), {}, true};
}
Call begin(Answer a) {
    return {Call::Begin, std::move(a), {}, true};
}
Call piece(std::string bytes) {
    return {Call::Piece, {}, std::move(bytes), true};
}
Call end(bool whole = true) {
    return {Call::End, {}, {}, whole};
}

Answer answer(int status, platform::HeaderList headers = {}, std::string body = {},
              bool headOnly = false) {
    return {status, std::move(headers), std::move(body), headOnly};
}

TEST(AnswerWriter, FramesEachAnswerAsHttpDoes) {
    const std::string alive = "Connection: keep-alive\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<Call> calls;
        std::string bytes; // what the engine receives
        bool ok;           // whether the connection may carry another answer
    } cases[] = {
        {"whole, with its length",
         {whole(answer(200, {{"X-A", "1"}}, "hi"))},
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 2\r\n" + alive + "hi",
         true},
        {"whole, a length of its own is the writer's",
         {whole(answer(200, {{"Content-Length", "99"}}, "hi"))},
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + alive + "hi",
         true},
        {"a HEAD's, the length it announces and no body",
         {whole(answer(200, {{"Content-Length", "10"}}, "", true))},
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + alive,
         true},
        {"a HEAD's of a body held: that body's length, and no body",
         {whole(answer(200, {}, "held", true))},
         "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n" + alive,
         true},
        {"a HEAD's of no length known: none",
         {whole(answer(200, {}, "", true))},
         "HTTP/1.1 200 OK\r\n" + alive,
         true},
        {"a 204 has no body and no length",
         {whole(answer(204, {{"Content-Length", "1"}}, "x"))},
         "HTTP/1.1 204 No Content\r\n" + alive,
         true},
        {"a 304 keeps its server's length, and no body",
         {whole(answer(304, {{"Content-Length", "5"}}, "hello"))},
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n" + alive,
         true},
        {"streamed with the length announced",
         {begin(answer(200, {{"Content-Length", "5"}})), piece("hel"), piece("lo"), end()},
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + alive + "hello",
         true},
        {"streamed in chunks",
         {begin(answer(200)), piece("ab"), piece(""), piece("c"), end()},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + alive +
             "2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
         true},
        {"a length that is no number: chunks",
         {begin(answer(200, {{"Content-Length", "5x"}})), piece("ab"), end()},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + alive + "2\r\nab\r\n0\r\n\r\n",
         true},
        {"streamed with two lengths: the first, alone",
         {begin(answer(200, {{"Content-Length", "1"}, {"Content-Length", "\xff-c"}})), piece("a"),
          end()},
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n" + alive + "a",
         true},
        {"a HEAD's lengths: one, a number",
         {whole(answer(200,
                       {{"Content-Length", "x"}, {"Content-Length", "3"}, {"Content-Length", "4"}},
                       "", true))},
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + alive,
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
        {"more than announced",
         {begin(answer(200, {{"Content-Length", "2"}})), piece("abc"), end()},
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + alive,
         false},
        {"less than announced",
         {begin(answer(200, {{"Content-Length", "5"}})), piece("ab"), end()},
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + alive + "ab",
         false},
        {"chunks cut short: no last chunk",
         {begin(answer(200)), piece("ab"), end(false)},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + alive + "2\r\nab\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sent;
        std::vector<std::string> writes;
        AnswerWriter writer(
            [&](std::string_view bytes) {
                sent += bytes;
                writes.emplace_back(bytes);
                return true;
            },
            true);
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
        EXPECT_EQ(sent, c.bytes);
        EXPECT_EQ(writer.ok(), c.ok);
        // A streamed answer's head leaves with its first piece: no write
        // holds a head alone where a piece came after it.
        const auto firstPiece = std::find_if(c.calls.begin(), c.calls.end(), [](const Call& call) {
            return call.kind == Call::Piece && !call.bytes.empty();
        });
        if (c.calls.front().kind == Call::Begin && firstPiece != c.calls.end() && c.ok) {
            EXPECT_NE(writes.front().find(firstPiece->bytes), std::string::npos) << writes.front();
        }
    }
}

// A connection that is gone takes nothing more, and says so.
TEST(AnswerWriter, AGoneConnectionEndsTheAnswer) {
    int writes = 0;
    AnswerWriter writer(
        [&writes](std::string_view) {
            ++writes;
            return false;
        },
        false);
    writer.begin(answer(200)); // its head leaves with the first piece
    EXPECT_FALSE(writer.piece("ab"));
    EXPECT_FALSE(writer.end(true));
    EXPECT_FALSE(writer.ok());
    EXPECT_EQ(writes, 1);
}

} // namespace
