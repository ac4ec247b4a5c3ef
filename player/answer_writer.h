#pragma once

// How an answer is framed on the wire, and the sink it is written to.

#include "player/http_message.h"
#include "player/relay.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace player {

/// What the framing of an answer depends on of the request it answers and its
/// connection (a HEAD's is Answer::headOnly).
struct Asker {
    bool keepAlive = true; ///< the connection may carry another request after this one
    bool chunks = true;    ///< it reads a body in chunks (an HTTP/1.0 client does not)
    bool connect = false;  ///< it asked for a tunnel: a 2xx opens it, and has no body
};

/// Whether an answer of \p status has no body whatever its headers say (RFC 9110
/// 6.4.1, 15.3.5, 15.4.5): 1xx, 204 and 304. A HEAD's answer has none either.
[[nodiscard]] constexpr bool bodiless(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

/// How an answer's body is told apart from what follows it on the connection.
enum class BodyFrame {
    None,      ///< it has none
    Length,    ///< Content-Length bytes
    Chunks,    ///< chunked, to its last chunk
    UntilClose ///< to the end of the connection (an HTTP/1.0 client's stream of unknown length)
};

/// An answer's framing: its head as written, and how its body follows.
struct Framing {
    std::string head; ///< the status line and the headers, to the empty line
    BodyFrame body = BodyFrame::None;
    std::uint64_t length = 0; ///< of a BodyFrame::Length
    bool keepAlive = true;    ///< the connection may carry another answer after this one
};

/// The one place where an answer's framing is decided: \p answer to \p asker,
/// its body \p streamed (to follow, of Answer::length where known) or not (its
/// body is Answer::body). The headers kept are those that are header text (by
/// the rule requests are read with), without any of framing: the writer's
/// Content-Length and Transfer-Encoding are the only ones, and there is one
/// frame, so that the next answer starts where the engine expects it.
/// - a 1xx or 204: no body, no length; a 304: no body, the length it knows;
/// - a HEAD's: no body; the length it knows, else its body's where it holds one
///   (the gateway's own files), else none;
/// - made at once: its body's length; streamed: the length known, else chunks,
///   else (HTTP/1.0) to the connection's end, which then ends;
/// - a tunnel's 2xx: the status line and headers alone.
[[nodiscard]] Framing frameAnswer(const Answer& answer, bool streamed, const Asker& asker);

/// Writes the gateway's answers to the engine as frameAnswer() frames them, to
/// a byte sink (a connection): an answer made at once, or its head and then
/// its body as it comes, each piece written before the next is taken (the
/// engine's pace is the upstream's). An answer that brings more than its frame
/// holds, or is cut short, leaves the connection unfit for another answer
/// (ok() false), so that it ends and the engine sees the answer fail; the
/// bytes never tell of an end that did not come. A streamed answer's head
/// leaves with its first piece, in one write.
class AnswerWriter final : public Responder {
public:
    /// \p write takes the next bytes, \returns false when the connection is gone.
    using Sink = std::function<bool(std::string_view)>;

    AnswerWriter(Sink write, Asker asker);

    bool whole(const Answer& answer) override;
    bool begin(const Answer& head) override;
    bool piece(std::string_view bytes) override;
    bool end(bool whole) override;

    /// Whether the connection may carry another answer.
    [[nodiscard]] bool ok() const { return ok_ && keepAlive_; }

private:
    // Writes a head begin() kept, if any. \returns whether the connection took it.
    bool flushHead();

    Sink write_;
    Asker asker_;
    bool ok_ = true;        ///< every byte went, and none more than the frame holds
    bool keepAlive_ = true; ///< of the last answer's framing
    BodyFrame frame_ = BodyFrame::None;
    std::uint64_t left_ = 0; ///< of a BodyFrame::Length, what is still to come
    std::string chunk_;      ///< what goes out next: a kept head, then a piece or chunk
};

} // namespace player
