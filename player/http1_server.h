#pragma once

// One gateway connection's HTTP/1.1, without its socket.

#include "player/answer_writer.h"
#include "player/http_head.h"
#include "player/http_message.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace player {

/// One connection of the gateway as HTTP/1.1 has it, without its socket: the
/// bytes that arrive go in, and next() says what is to be done with them. Its
/// caller reads and writes, routes each head and makes each answer; this says
/// which request is whole, how its answer is framed, whether the connection
/// goes on, and by when the next bytes must come.
///
/// A head is judged (Route) before its body is read; a request let in is
/// answered at once, its body taken piece by piece (takeBody()) as it arrives,
/// so that it streams on and no more than a piece of it is held. Requests follow one
/// another on a connection, as many as arrive in one read included, each
/// answered in turn; an HTTP/1.1 connection goes on unless a request says
/// `Connection: close`, an HTTP/1.0 one only where it asks for `keep-alive`,
/// and an HTTP/1.0 client gets no chunks. A CONNECT let in becomes a tunnel:
/// the caller writes its 2xx, speaks TLS, and the requests inside are read
/// here again.
class Http1Server {
public:
    using Clock = std::chrono::steady_clock;
    /// For a request's first byte after the last answer, and for each piece of a body.
    static constexpr auto kIdle = std::chrono::seconds{30};
    /// For a head, from its first byte (a new connection's first, from its start).
    static constexpr auto kHeadTime = std::chrono::seconds{5};

    /// What the caller does next.
    enum class Next {
        Read,   ///< read more bytes and give them to received(), until deadline()
        Route,  ///< a head is whole: request() holds it; admit(), refuse() or tunnel() it
        Answer, ///< request()'s head is let in: answer it to asker(), taking its body
                ///< with takeBody() (bodyLeft() bytes of it), then answered()
        Tunnel, ///< write the 2xx of a tunnel to asker(), speak TLS, then tunnelOpen()
        Refuse, ///< write refusal() to asker() and close
        Close   ///< close, saying nothing more
    };

    /// A connection that began at \p now: its first head has kHeadTime.
    explicit Http1Server(Clock::time_point now);

    /// Bytes that arrived at \p now.
    void received(std::string_view bytes, Clock::time_point now);
    /// The peer is gone, or its bytes did not come by deadline().
    void ended() { state_ = State::Closed; }

    /// What to do now (a Read past its deadline() is a Close).
    [[nodiscard]] Next next(Clock::time_point now);
    [[nodiscard]] Clock::time_point deadline() const { return deadline_; }

    /// The request of a Route or an Answer (its body, once an Answer).
    [[nodiscard]] Request& request() { return head_.request; }
    /// How an answer to it is framed.
    [[nodiscard]] Asker asker() const;
    /// Of a Refuse.
    [[nodiscard]] const Answer& refusal() const { return refusal_; }

    /// After a Route, at \p now: it is to be answered, its body taken as it comes.
    void admit(Clock::time_point now);
    /// Of the request being answered, the bytes of its body not taken yet.
    [[nodiscard]] std::size_t bodyLeft() const { return bodyLeft_; }
    /// Takes up to \p max bytes of its body that have arrived (none, where none has).
    [[nodiscard]] std::string takeBody(std::size_t max);
    /// After a Route: \p answer is said, and the connection ends.
    void refuse(Answer answer);
    /// After a Route of a CONNECT: the connection becomes its tunnel (a CONNECT
    /// with a body, or with bytes after it before its answer, is refused).
    void tunnel();
    /// After a Tunnel, at \p now: the tunnel is open, its requests are read.
    void tunnelOpen(Clock::time_point now);
    /// After an Answer, at \p now: whether the connection may carry another
    /// (none does whose request's body was not all taken).
    void answered(bool reusable, Clock::time_point now);

    /// The bytes held: those of a head or body still coming, and what follows.
    [[nodiscard]] std::size_t held() const { return buffer_.size(); }

private:
    enum class State { Head, Route, Answer, Tunnel, Refuse, Closed };
    void awaitRequest(Clock::time_point now);

    State state_ = State::Head;
    std::string buffer_; ///< from the start of the head being read, or of the next
    HeadEnd end_;
    RequestHead head_;
    bool keepAlive_ = true;
    std::size_t bodyLeft_ = 0;
    bool headStarted_ = false; ///< a byte of the next head has come
    Clock::time_point deadline_;
    Answer refusal_;
};

} // namespace player
